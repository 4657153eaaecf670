#pragma once
// Random numbers on Windows: a clock-seeded generator for plain values, the system's generator
// (BCryptGenRandom) for nonces.
#include <random>

#include "platform/random.h"

namespace isp {

class WinRandom : public IRandom {
public:
    WinRandom();
    void seed(uint32_t s) override { gen_.seed(s); }
    uint32_t next() override { return static_cast<uint32_t>(gen_()); }
    void secureBytes(uint8_t* out, unsigned n) override;

private:
    std::mt19937 gen_;
};

}  // namespace isp
