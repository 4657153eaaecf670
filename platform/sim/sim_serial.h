#pragma once
// Simulated serial ports on the virtual loop. Bytes cross the simulated wire at the rate the host
// opened the port with (10 bits per byte, 11 with parity), in both directions.
//
// The far side is a SimSerialDevice, written from the device's point of view (tools/devsim).
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/sim/virtual_loop.h"

namespace isp::sim {

class SimLine;

// The device end of a simulated port. A device that goes away first detaches itself from its
// lines, so that a port closed later (e.g. by a test's context) no longer calls into it.
class SimSerialDevice {
public:
    SimSerialDevice() = default;
    SimSerialDevice(const SimSerialDevice&) = delete;
    SimSerialDevice& operator=(const SimSerialDevice&) = delete;
    virtual ~SimSerialDevice();
    virtual void hostOpened(uint32_t baud, char parity) = 0;
    virtual void hostClosed() = 0;
    // One byte as it arrives at the device, at wire pace.
    virtual void hostByte(uint8_t b) = 0;
    virtual void modemLines(bool dtr, bool rts) { (void)dtr; (void)rts; }

private:
    friend class SimLine;
    std::vector<SimLine*> lines_;  // the lines this device is attached to
};

class SimSerialSystem;

// One simulated port: the host's view of the line and the wire between host and device.
class SimLine {
public:
    SimLine(VirtualLoop& loop, std::string name) : loop_(loop), name_(std::move(name)) {}
    ~SimLine() { attach(nullptr); }
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;
    const std::string& name() const { return name_; }
    // Puts device at the far end (nullptr: nothing there); a device sits on a line only once.
    void attach(SimSerialDevice* device);
    SimSerialDevice* device() const { return device_; }

    // Device side: send bytes to the host. They are paced at deviceBaud; when the host's port is
    // closed or open at another rate or parity, they arrive garbled (as framing errors: 0x00) or
    // not at all.
    void deviceSend(const uint8_t* data, size_t n, uint32_t deviceBaud, char deviceParity = 'N');
    void deviceSend(const std::vector<uint8_t>& data, uint32_t deviceBaud, char deviceParity = 'N') {
        deviceSend(data.data(), data.size(), deviceBaud, deviceParity);
    }

    // Host side state (used by SimSerialPort).
    bool hostOpen = false;
    uint32_t hostBaud = 0;
    char hostParity = 'N';
    bool dtr = false, rts = false, cts = false;
    bool failOpen = false;     // the next opens fail (port in use)
    bool vanished = false;     // the port went away: opens fail, reads and writes fail
    std::deque<uint8_t> rx;    // bytes waiting for the host
    uint64_t bytesToDevice = 0, bytesToHost = 0;
    std::vector<uint8_t> hostLog;  // everything the host wrote (for tests)
    bool keepHostLog = false;
    // Sees every byte as it is put on the wire: its direction and the virtual time (ns) its bits
    // occupy the line (for benchmarks that account for the wire time).
    std::function<void(bool toDevice, uint64_t startNs, uint64_t endNs)> wireTap;

    // The host's bytes go out one after another at the host's current rate, behind those still
    // on the wire; each reaches the device when its last bit has arrived.
    void hostWrite(const uint8_t* data, size_t n);
    // Virtual time (us) at which the last byte the host wrote has left the line.
    uint64_t hostTxDoneUs() const { return (txFreeNs_ + 999) / 1000; }
    static uint64_t byteTimeNs(uint32_t baud, char parity) {
        return baud ? (parity == 'N' ? 10u : 11u) * 1'000'000'000ull / baud : 0;
    }

private:
    VirtualLoop& loop_;
    std::string name_;
    SimSerialDevice* device_ = nullptr;
    uint64_t txFreeNs_ = 0;  // host -> device wire busy until
    uint64_t rxFreeNs_ = 0;  // device -> host wire busy until
};

class SimSerialPort : public ISerialPort {
public:
    explicit SimSerialPort(SimSerialSystem& sys) : sys_(sys) {}
    ~SimSerialPort() override { close(); }
    bool open(const std::string& name, uint32_t baud, char parity) override;
    void close() override;
    bool isOpen() const override { return line_ != nullptr; }
    size_t available() override;
    size_t read(uint8_t* buf, size_t max) override;
    bool write(const uint8_t* data, size_t n) override;
    void setDTR(bool on) override;
    void setRTS(bool on) override;
    bool getCTS() override { return line_ && line_->cts; }
    bool lost() const override { return line_ && line_->vanished; }
    std::string lastError() const override { return lost() ? "hung up" : error_; }

private:
    SimSerialSystem& sys_;
    SimLine* line_ = nullptr;
    std::string error_;
};

class SimSerialSystem : public ISerialSystem {
public:
    explicit SimSerialSystem(VirtualLoop& loop) : loop_(loop) {}
    SimLine& addPort(const std::string& name, SimSerialDevice* device = nullptr);
    void removePort(const std::string& name);  // the port vanishes (open handles fail)
    SimLine* line(const std::string& name);
    VirtualLoop& loop() { return loop_; }

    std::vector<std::string> listPorts() override;
    bool portExists(const std::string& name) override;
    std::unique_ptr<ISerialPort> createPort() override;

private:
    VirtualLoop& loop_;
    std::map<std::string, std::unique_ptr<SimLine>> lines_;
};

}  // namespace isp::sim
