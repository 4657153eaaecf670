#pragma once
// Random numbers: a clock-seeded generator for plain values, the kernel's source for nonces.
#include <random>

#include "platform/random.h"

namespace isp {

class OsRandom : public IRandom {
public:
    OsRandom();
    void seed(uint32_t s) override { gen_.seed(s); }
    uint32_t next() override { return static_cast<uint32_t>(gen_()); }
    void secureBytes(uint8_t* out, unsigned n) override;

private:
    std::mt19937 gen_;
};

}  // namespace isp
