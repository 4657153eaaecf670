// The platform parts a fuzzed session needs but never exercises: no program resources, no USB
// devices, and a random source that always gives zeros (runs must repeat exactly).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fuzz {

class NoResources : public isp::IResources {
public:
    bool find(const std::string&, std::string&) const override { return false; }
};

class NoHid : public isp::IHidBus {
public:
    std::vector<isp::HidDeviceInfo> enumerate() override { return {}; }
    isp::HidHandle open(const std::string&) override { return 0; }
    void close(isp::HidHandle) override {}
    bool write(isp::HidHandle, const std::vector<uint8_t>&, std::string&, uint32_t&) override { return false; }
};

class ZeroRandom : public isp::IRandom {
public:
    void seed(uint32_t) override {}
    uint32_t next() override { return 0; }
    void secureBytes(uint8_t* out, unsigned n) override {
        for (unsigned i = 0; i < n; ++i) out[i] = 0;
    }
};

}  // namespace fuzz
