#pragma once
// The USB HID bus of a build that does not carry USB yet: no devices, and the USB types report
// that USB is not supported (as a Linux build without hidapi does).
#include "platform/hid.h"

namespace isp {

class UnavailableHidBus : public IHidBus {
public:
    bool available() const override { return false; }
    std::vector<HidDeviceInfo> enumerate() override { return {}; }
    HidHandle open(const std::string&) override { return 0; }
    void close(HidHandle) override {}
    bool write(HidHandle, const std::vector<uint8_t>&, std::string& error, uint32_t& errorCode) override {
        error = "USB is not supported";
        errorCode = 0;
        return false;
    }
};

}  // namespace isp
