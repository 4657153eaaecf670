#pragma once
// The serial-port component: the list of the machine's ports (for the port dialog) and the driver
// of the one port the program uses: open at a divisor and parity, polled byte reads, buffered
// writes, a timed drain and the modem lines.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/serial.h"

namespace isp {

class TAMRS {
public:
    TAMRS(ISerialSystem& system, IEventLoop& loop) : system_(system), loop_(loop) {}

    // Port list.
    void AMinit(bool accelerators);            // rebuild Ports/captions; closes the port
    bool PortExists(const std::string& name);
    void CheckAvail(bool all);                 // enable buttons, probing each port unless all
    void PortClick(int index);                 // the operator checked button index
    std::function<void()> OnClick;             // raised by PortClick after the choice changed
    std::string PortName;
    std::vector<std::string> Ports;            // sorted, at most 255
    std::vector<std::string> Captions;         // [0] none button, then one per port
    std::vector<bool> Enabled;                 // per button
    int Checked = 0;

    // Driver.
    bool RSopen(const std::string& name, uint16_t divisor, char parity);
    bool RSinit(uint16_t divisor, char parity);
    void RSdone();
    bool RSread(uint8_t& b);
    void RSadd(const uint8_t* data, size_t n);
    void RSadd(const std::vector<uint8_t>& data) { RSadd(data.data(), data.size()); }
    void RSflush();
    void RSwrite(const std::vector<uint8_t>& data) { RSadd(data); RSflush(); }
    void RSclear(uint16_t ms);
    bool RSgetCTS();
    void RSsetDTR();
    void RSclrDTR();
    void RSsetRTS();
    void RSclrRTS();
    void RSpause();
    // Closes a port that reports itself lost and raises onLost; false while the port is usable.
    bool RScheckLost();
    bool isOpen() const { return port_ && port_->isOpen(); }
    // Why the last RSopen failed, as the system said it (empty after a successful open).
    const std::string& RSopenError() const { return openError_; }
    // Bytes received and not yet taken by RSread (the driver's queue and this buffer).
    size_t RSqueued();
    // Bytes waiting in OutBuf for the next flush.
    uint16_t outCount() const { return outCount_; }
    // The open port (nullptr when closed), for diagnostics and tests.
    ISerialPort* port() { return isOpen() ? port_.get() : nullptr; }
    uint32_t baud() const { return baud_; }
    char parity() const { return parity_; }

    // The driver's status lines: "WRITE ERROR..." when a flush could not complete, and the
    // port's note (see ISerialPort::note) the first time RSinit opens that port.
    std::function<void(const std::string&)> onWriteError;
    // Raised once when the open port is lost (hang-up, I/O error: the adapter was unplugged or the
    // device went away), with the port's name and the system's reason; the port is closed by then.
    // A write that fails that way raises this instead of a write-error line.
    std::function<void(const std::string& port, const std::string& reason)> onLost;
    // Set while RSclear waits (the keep-alive must not send then).
    bool* waitFlag = nullptr;

    static constexpr size_t kOutBufSize = 1024;
    static constexpr size_t kMaxPorts = 255;

private:
    ISerialSystem& system_;
    IEventLoop& loop_;
    std::unique_ptr<ISerialPort> port_;
    std::string openName_;
    std::string openError_;
    uint8_t outBuf_[kOutBufSize]{};
    uint16_t outCount_ = 0;
    uint8_t inBuf_[4096]{};
    size_t inPos_ = 0, inLen_ = 0;
    uint32_t baud_ = 0;
    char parity_ = 'N';
    std::set<std::string> noted_;  // ports whose note was shown
    std::string warned_;           // the port list's warning last shown
};

}  // namespace isp
