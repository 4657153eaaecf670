#pragma once
// A pseudo-terminal whose master end the test holds: it plays the far side of a serial line.
#include <cstdint>
#include <string>
#include <vector>

namespace isp::support {

struct Pty {
    int master = -1;
    std::string slave;  // path of the terminal end; empty when no pseudo-terminal could be had

    Pty();
    ~Pty() { closeMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    void closeMaster();
    // Writes all of b, waiting while the terminal's buffer is full.
    void send(const std::vector<uint8_t>& b) const;
    // Everything the far side receives within ms, or until `want` bytes came.
    std::vector<uint8_t> receive(int ms, size_t want = SIZE_MAX) const;
};

}  // namespace isp::support
