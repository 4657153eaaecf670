#pragma once
// USB HID through the system's HID class driver (hid.dll) and SetupAPI, both loaded at run time
// from the system folder.
//
// Enumeration lists the present interfaces of the HID class and asks each one, through a handle
// opened without access rights, for its vendor and product IDs, its strings (UTF-8, converted the
// same way every time), its input and output report lengths and its place on the bus. A device
// that does not answer is left out.
//
// Every open device has one handle (read and write, overlapped) with 128 input buffers and a
// reader thread whose overlapped ReadFile waits without polling; each input report goes to the
// loop thread through IEventLoop::post in arrival order, and reports that arrive for a handle
// already closed are dropped there. close() cancels the pending read, joins the thread and closes
// the handle. A write sends one output report of the device's full output length and waits for it
// a bounded time on the loop thread.
//
// Plugging and unplugging: every 500 ms the loop's timer lists the interface paths; when they
// differ from the last list, the devices are read again and compared by path, and onChange is
// raised, followed by onRemoval / onArrival per device. rescanNow() does the same at once: the
// window calls it for WM_DEVICECHANGE so that a plug is seen without waiting for the timer. A
// program that is told of every change (hearsChanges) keeps the timer only as a safety net, every
// 5 s, so that an idle window costs next to nothing.
//
// When hid.dll or setupapi.dll (or one of their functions) is missing, available() is false, the
// bus finds no devices and a write says that USB is not supported.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/hid.h"

namespace isp {

namespace win32 {
class HidApi;
}

class WinHidBus : public IHidBus {
public:
    // vendorId 0 lists every HID device.
    explicit WinHidBus(IEventLoop& loop, uint16_t vendorId = 0);
    // Over a function table of the caller's (a test's: one whose libraries are missing).
    WinHidBus(IEventLoop& loop, uint16_t vendorId, std::unique_ptr<win32::HidApi> api);
    ~WinHidBus() override;
    WinHidBus(const WinHidBus&) = delete;
    WinHidBus& operator=(const WinHidBus&) = delete;

    bool available() const override;
    std::vector<HidDeviceInfo> enumerate() override;
    HidHandle open(const std::string& path) override;
    void close(HidHandle h) override;
    bool write(HidHandle h, const std::vector<uint8_t>& report, std::string& error,
               uint32_t& errorCode) override;

    // Loop thread only: read the device list now and raise the notices for what changed. For the
    // window's WM_DEVICECHANGE (DBT_DEVNODES_CHANGED, DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE).
    void rescanNow();
    // Loop thread only: the program is (or is no longer) told of device changes by the system.
    void hearsChanges(bool told);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The parts of the bus that need no device, kept apart to be tested on their own.
namespace winhid {

// Input buffers the driver keeps per open handle, so that no report is lost while the loop
// thread is busy.
inline constexpr unsigned long kInputBuffers = 128;
// The longest a write may wait for the driver before it counts as failed.
inline constexpr uint32_t kWriteWaitMs = 1000;
// How many reads in a row a device that does not answer is tried again before it is left out
// until the next change of the interface list.
inline constexpr int kUnreadableTries = 4;

// A string the driver wrote into a buffer of capacity wide characters: it ends at the first NUL
// or at the end of the buffer (the driver does not terminate a string that fills it).
std::string DeviceString(const wchar_t* buffer, size_t capacity);

// The first string of a REG_MULTI_SZ value of chars wide characters ("" when there is none).
std::string FirstString(const wchar_t* buffer, size_t chars);

// A report length as the driver gives it (including the report number byte); 0 (the device has
// no report of this direction) keeps the default of 64.
uint16_t ReportLength(unsigned long driverLength);

// The buffer a write hands to the driver: report (byte 0 the report number) padded with zeros to
// the device's output length. False when the report is empty or longer than that length.
bool OutputReport(const std::vector<uint8_t>& report, size_t outputLength, std::vector<uint8_t>& out);

// One completed read of n bytes into reports of reportLength bytes each (the driver may place
// several in one buffer); a short tail is kept as it is. Every piece starts with its report number.
std::vector<std::vector<uint8_t>> SplitInputReports(const uint8_t* data, size_t n, size_t reportLength);

// What changed between the devices last reported (by path) and the devices listed now.
struct DeviceChanges {
    std::vector<HidDeviceInfo> arrived;
    std::vector<std::string> removed;
    bool any() const { return !arrived.empty() || !removed.empty(); }
};
DeviceChanges CompareDevices(const std::map<std::string, HidDeviceInfo>& known,
                             const std::vector<HidDeviceInfo>& now);

// Decides from the interface paths listed at a timer tick whether the devices must be read again:
// when the list differs from the one of the last read, and while a listed device did not answer
// (at most kUnreadableTries reads in a row).
class PathWatch {
public:
    bool changed(const std::set<std::string>& listed) const { return listed != settled_; }
    // After a read of the devices of listed, of which unreadable did not answer.
    void read(const std::set<std::string>& listed, const std::set<std::string>& unreadable);

private:
    std::set<std::string> settled_;
    std::map<std::string, int> failures_;
};

}  // namespace winhid
}  // namespace isp
