#pragma once
// A simulated USB HID bus on the virtual loop. Tests and the device simulator plug devices in and
// out; host writes reach the device's callback at once; the device sends input reports that reach
// the host, like the reports of a reader thread, through the loop's posted calls (in pump()).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/hid.h"
#include "platform/sim/virtual_loop.h"

namespace isp::sim {

// The device end of a simulated HID device.
class SimHidDevice {
public:
    virtual ~SimHidDevice() = default;
    // One output report as the host wrote it (byte 0 is the report number).
    virtual void hostReport(const std::vector<uint8_t>& report) = 0;
    virtual void hostOpened() {}
    virtual void hostClosed() {}
};

class SimHidBus : public IHidBus {
public:
    explicit SimHidBus(VirtualLoop& loop) : loop_(loop) {}

    // Plugs a device in (a path is made up when info.path is empty) and returns its path.
    // onChange and then onArrival reach the host in the next pump().
    std::string plug(HidDeviceInfo info, SimHidDevice* device = nullptr);
    // Unplugs it: handles to it stop working; onChange and then onRemoval follow in pump().
    void unplug(const std::string& path);
    // Device side: send an input report (byte 0 is the report number) to every host handle that
    // has the device open, after delayUs of virtual time.
    void deviceSend(const std::string& path, const std::vector<uint8_t>& report, uint64_t delayUs = 0);

    // The next host writes fail with this error (count 0 = none).
    void failWrites(int count, std::string error = "device not responding", uint32_t code = 0x1F) {
        failCount_ = count;
        failText_ = std::move(error);
        failCode_ = code;
    }
    // A system without USB HID (no hidapi, no hid.dll): available() is false.
    void setAvailable(bool available) { available_ = available; }
    bool available() const override { return available_; }
    // The next host opens fail (count 0 = none).
    void failOpens(int count) { failOpens_ = count; }
    // Everything the host wrote, per path (for tests).
    std::map<std::string, std::vector<std::vector<uint8_t>>> written;
    bool isOpen(const std::string& path) const;

    std::vector<HidDeviceInfo> enumerate() override;
    HidHandle open(const std::string& path) override;
    void close(HidHandle h) override;
    bool write(HidHandle h, const std::vector<uint8_t>& report, std::string& error,
               uint32_t& errorCode) override;

private:
    struct Dev {
        HidDeviceInfo info;
        SimHidDevice* device = nullptr;
    };
    VirtualLoop& loop_;
    std::map<std::string, Dev> devices_;
    std::map<HidHandle, std::string> handles_;
    HidHandle next_ = 1;
    int serial_ = 0;
    int failCount_ = 0;
    int failOpens_ = 0;
    bool available_ = true;
    std::string failText_;
    uint32_t failCode_ = 0;
};

}  // namespace isp::sim
