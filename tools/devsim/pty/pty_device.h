#pragma once
// The device end of a pseudo-terminal: a DeviceTransport on the master side. It follows the line
// settings the host gives the slave (read through the master with TCGETS2) and garbles what
// crosses the line at a rate the other end is not set to. Parity does not cross a
// pseudo-terminal: the slave reads as N whatever the host set.
//
// Paced (the default), the line behaves like a wire both ways: the device's output leaves at its
// own rate, and the host's bytes, which the pseudo-terminal hands over at once, reach the model one
// by one at the host's rate from when they were read. Timers, deliveries and output run at their
// microsecond: the loop sleeps until the next due time (rounded down) and then runs all that is due.
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "tools/devsim/device_model.h"

namespace isp::devsim {

uint64_t monoUs();
uint64_t monoNs();

class PtyDevice : public DeviceTransport {
public:
    // `stop` is raised by a stop signal; a write that waits for room gives up when it is.
    PtyDevice(int master, bool pace, const volatile std::sig_atomic_t& stop)
        : master_(master), pace_(pace), stop_(stop) {}

    uint64_t nowUs() override { return monoUs(); }
    void schedule(uint64_t delayUs, std::function<void()> fn) override;
    void send(const uint8_t* data, size_t n, uint32_t baud, char parity) override;
    void vanish() override { vanished_ = true; }
    // The port's name in the ports directory is removed and made again (nothing without one).
    void unplug() override;
    void plug() override;
    void setPortLink(std::string link, std::string slave) {
        link_ = std::move(link);
        slave_ = std::move(slave);
    }
    // A pseudo-terminal drops the parity the host asks for (the slave always reads as N).
    bool carriesParity() const override { return false; }

    void attach(LineDevice* m) { model_ = m; }
    bool vanished() const { return vanished_; }

    // One pass of the loop: run due timers and hand over due input, move due output, wait for
    // the next due time or input, read input, watch the line state.
    void step();

private:
    // A byte on the wire: due when its last bit has crossed, with the line setting it was sent at.
    struct Byte {
        uint8_t b;
        uint64_t dueNs;
        uint32_t baud;
        char parity;
    };

    bool readSettings(uint32_t& baud, char& parity);
    void watchLine();
    void readInput();
    void runDue(uint64_t nowNs);
    void deliverInput(size_t count);
    void flushOut(uint64_t nowNs);
    uint64_t nextDueNs(uint64_t nowNs) const;
    uint64_t byteNs(uint32_t baud, char parity) const;

    int master_;
    bool pace_;
    const volatile std::sig_atomic_t& stop_;
    LineDevice* model_ = nullptr;
    std::multimap<uint64_t, std::function<void()>> timers_;  // by due time (ns)
    std::deque<Byte> in_;   // host -> device, on the wire
    std::deque<Byte> out_;  // device -> host, on the wire
    uint64_t rxFreeNs_ = 0;
    uint64_t txFreeNs_ = 0;
    bool hup_ = true;
    bool hostOpen_ = false;
    uint64_t settleUntil_ = 0;
    uint64_t nextLineCheckUs_ = 0;
    uint32_t hostBaud_ = 0;
    char hostParity_ = 'N';
    bool vanished_ = false;
    std::string link_, slave_;
};

}  // namespace isp::devsim
