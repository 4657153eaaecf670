#pragma once
#include <cstdint>

namespace isp {

class IRandom {
public:
    virtual ~IRandom() = default;
    // Clock-seeded generator for values that need no secrecy (ranges as the caller asks).
    virtual void seed(uint32_t s) = 0;
    virtual uint32_t next() = 0;
    // Operating-system random source, for values the device treats as nonces.
    virtual void secureBytes(uint8_t* out, unsigned n) = 0;
    // Uniform in [lo, hi].
    uint32_t range(uint32_t lo, uint32_t hi) { return lo + next() % (hi - lo + 1); }
};

}  // namespace isp
