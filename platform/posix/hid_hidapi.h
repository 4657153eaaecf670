#pragma once
// USB HID through hidapi (hidraw backend on Linux).
//
// Every open device has its own reader thread (hid_read_timeout, 100 ms steps) that hands each
// input report to the loop thread through IEventLoop::post, in arrival order, tagged with the
// attachment's generation; close() stops and joins the thread, and reports still queued for a
// closed attachment are dropped. Plugging and unplugging is noticed by a udev monitor on hidraw
// when libudev is there, otherwise by enumerating every 500 ms; the loop thread then compares the
// device paths and raises onChange, followed by onArrival / onRemoval per device.
//
// Built without hidapi, the bus exists but available() is false and it finds no devices.
#include <memory>

#include "platform/event_loop.h"
#include "platform/hid.h"

namespace isp {

class HidapiBus : public IHidBus {
public:
    // vendorId 0 enumerates every HID device.
    explicit HidapiBus(IEventLoop& loop, uint16_t vendorId = 0);
    ~HidapiBus() override;
    HidapiBus(const HidapiBus&) = delete;
    HidapiBus& operator=(const HidapiBus&) = delete;

    bool available() const override;
    std::vector<HidDeviceInfo> enumerate() override;
    HidHandle open(const std::string& path) override;
    void close(HidHandle h) override;
    bool write(HidHandle h, const std::vector<uint8_t>& report, std::string& error,
               uint32_t& errorCode) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace isp
