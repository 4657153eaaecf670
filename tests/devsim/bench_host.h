#pragma once
// A raw-byte host for the simulator tests: a simulated port on the virtual loop, a device on its
// far end, and a checked-frame builder of the test's own.
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim_serial.h"
#include "platform/sim/virtual_loop.h"
#include "tools/devsim/checks.h"
#include "tools/devsim/sim_device.h"

namespace isp::devsim::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// 00 00 00, length, payload, check, 00 69; 0x55 after every 00 of the body; payload and check
// enciphered when a cipher is given.
inline Bytes frame(const Bytes& payload, LinkCipher* cipher = nullptr) {
    Bytes out{0, 0, 0};
    auto put = [&](uint8_t b) {
        out.push_back(b);
        if (b == 0) out.push_back(0x55);
    };
    uint8_t h = kFrameCheckH, l = kFrameCheckL;
    uint8_t n = static_cast<uint8_t>(payload.size());
    identStep(h, l, n);
    put(n);
    for (uint8_t p : payload) {
        identStep(h, l, p);
        put(cipher ? cipher->encipher(p) : p);
    }
    put(cipher ? cipher->encipher(h) : h);
    put(cipher ? cipher->encipher(l) : l);
    out.push_back(0);
    out.push_back(0x69);
    return out;
}

struct Bench {
    sim::VirtualLoop loop;
    sim::SimSerialSystem ports{loop};
    std::unique_ptr<SimDevice> dev;
    std::unique_ptr<ISerialPort> port;

    explicit Bench(const DeviceProfile& p) {
        dev = std::make_unique<SimDevice>(loop, ports, "COM1", p);
        port = ports.createPort();
    }
    DeviceModel& model() { return dev->model(); }
    bool open(uint32_t baud, char parity = 'N') {
        port->close();
        return port->open("COM1", baud, parity);
    }
    void send(const Bytes& b) { port->write(b.data(), b.size()); }
    Bytes collect(uint32_t ms) {
        loop.advanceMs(ms);
        Bytes out;
        uint8_t buf[512];
        size_t n;
        while ((n = port->read(buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
        return out;
    }
    Bytes ask(const Bytes& b, uint32_t ms = 100) {
        collect(0);
        send(b);
        return collect(ms);
    }
    bool logHas(const std::string& s) const {
        for (auto& l : dev->model().log())
            if (l.find(s) != std::string::npos) return true;
        return false;
    }
};

}  // namespace isp::devsim::testing
