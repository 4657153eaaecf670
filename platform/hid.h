#pragma once
// USB HID as the operating system offers it. Reports reach the program through the event loop
// (IEventLoop::post), in arrival order, on the loop's thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace isp {

struct HidDeviceInfo {
    std::string path;          // stable identity of this attachment
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string product;       // UTF-8
    std::string serial;        // UTF-8
    std::string manufacturer;  // UTF-8
    std::string location;      // physical USB location (bus and port chain)
    uint16_t inputReportLength = 64;   // including the report number byte
    uint16_t outputReportLength = 64;  // including the report number byte
};

using HidHandle = int;  // 0 = none

class IHidBus {
public:
    virtual ~IHidBus() = default;
    virtual bool available() const { return true; }
    virtual std::vector<HidDeviceInfo> enumerate() = 0;
    // Opens the device and starts its reader thread; reports go to onReport on the loop thread.
    virtual HidHandle open(const std::string& path) = 0;
    virtual void close(HidHandle h) = 0;  // stops and joins the reader; drops queued reports
    // report[0] is the report number. Returns false and fills error on failure.
    virtual bool write(HidHandle h, const std::vector<uint8_t>& report, std::string& error,
                       uint32_t& errorCode) = 0;

    // Raised on the loop thread.
    std::function<void(HidHandle, uint8_t reportNumber, const uint8_t* data, size_t size)> onReport;
    std::function<void()> onChange;                        // something was plugged or unplugged
    std::function<void(const HidDeviceInfo&)> onArrival;   // a device appeared
    std::function<void(const std::string& path)> onRemoval;  // a device went away
};

}  // namespace isp
