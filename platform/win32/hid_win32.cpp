/*
 * Implements the Windows USB HID bus. The winhid helpers do the work that needs no device:
 * trimming strings, sizing and splitting reports, comparing device lists and counting retries.
 * WinHidBus::Impl does everything that touches devices, through the HidApi function table.
 * Enumeration walks the HID interface set from SetupAPI, opens each interface without access
 * rights and fills an HidDeviceInfo; rescan compares the result with known and raises onChange,
 * then onRemoval and onArrival. Each open handle owns three events and a reader thread that posts
 * input reports to the loop thread, where the shared alive flag and the open map decide whether
 * each report is still delivered.
 */
#include "platform/win32/hid_win32.h"

#include "platform/win32/hid_win32_api.h"
// hid_win32_api.h brings windows.h, the HID class and SetupAPI headers.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cwchar>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/win32/text.h"

namespace isp {

// ---- parts without a device ------------------------------------------------------------------

namespace winhid {

// A null buffer gives an empty string; otherwise the text stops at the first NUL or after capacity
// characters, whichever comes first, so an unterminated buffer is never read past its end.
std::string DeviceString(const wchar_t* buffer, size_t capacity) {
    if (buffer == nullptr) return {};
    return win32::Utf8(buffer, wcsnlen(buffer, capacity));
}

// REG_MULTI_SZ holds NUL-separated strings, so cutting at the first NUL yields exactly the first
// one; an empty list starts with a NUL and gives "".
std::string FirstString(const wchar_t* buffer, size_t chars) { return DeviceString(buffer, chars); }

uint16_t ReportLength(unsigned long driverLength) {
    // Example: 65 stays 65, while 0 or 70000 (too large for uint16_t) both become 64.
    if (driverLength == 0 || driverLength > 0xFFFF) return 64;
    return static_cast<uint16_t>(driverLength);
}

// out is cleared first, so a refused report leaves it empty. Example: {0x02, 0xAA} with
// outputLength 65 gives 65 bytes, the last 63 zero; a 66-byte report is refused.
bool OutputReport(const std::vector<uint8_t>& report, size_t outputLength, std::vector<uint8_t>& out) {
    out.clear();
    if (report.empty() || report.size() > outputLength) return false;
    out = report;
    out.resize(outputLength, 0);
    return true;
}

std::vector<std::vector<uint8_t>> SplitInputReports(const uint8_t* data, size_t n, size_t reportLength) {
    std::vector<std::vector<uint8_t>> reports;
    if (data == nullptr || n == 0) return reports;
    const size_t step = reportLength == 0 ? n : reportLength;
    // Example: n = 100 with reportLength 65 gives pieces of 65 and 35 bytes; every piece has at
    // least one byte because at < n, and reportLength 0 avoids a zero step by making one piece.
    for (size_t at = 0; at < n; at += step) reports.emplace_back(data + at, data + std::min(n, at + step));
    return reports;
}

DeviceChanges CompareDevices(const std::map<std::string, HidDeviceInfo>& known,
                             const std::vector<HidDeviceInfo>& now) {
    DeviceChanges c;
    std::set<std::string> seen;
    for (const HidDeviceInfo& d : now) {
        // A path repeated in now is taken once, from its first entry.
        if (!seen.insert(d.path).second) continue;  // one line per path
        if (!known.count(d.path)) c.arrived.push_back(d);
    }
    for (const auto& [path, d] : known)
        if (!seen.count(path)) c.removed.push_back(path);
    std::sort(c.arrived.begin(), c.arrived.end(),
              [](const HidDeviceInfo& a, const HidDeviceInfo& b) { return a.path < b.path; });
    return c;
}

void PathWatch::read(const std::set<std::string>& listed, const std::set<std::string>& unreadable) {
    settled_ = listed;
    std::map<std::string, int> failures;
    for (const std::string& p : unreadable) {
        if (!listed.count(p)) continue;
        auto it = failures_.find(p);
        // Example: a listed path unreadable on three reads in a row gets tries 1, 2 and 3 and
        // stays out of settled_, so every tick reads again; on the fourth it stays in and rereads
        // stop. A path that answers drops out of failures, so its count restarts.
        const int tries = (it == failures_.end() ? 0 : it->second) + 1;
        failures[p] = tries;
        // Not settled yet: the next tick reads the devices again.
        if (tries < kUnreadableTries) settled_.erase(p);
    }
    failures_ = std::move(failures);
}

}  // namespace winhid

// ---- the bus ---------------------------------------------------------------------------------

namespace {

using winhid::kInputBuffers;
using winhid::kWriteWaitMs;

constexpr uint32_t kScanPeriodMs = 500;
constexpr uint32_t kSafetyScanPeriodMs = 5000;  // when WM_DEVICECHANGE tells of every change
constexpr uint32_t kDeviceNotConnected = ERROR_DEVICE_NOT_CONNECTED;  // 0x48F
// Device strings are at most 126 characters (USB string descriptors); room for the NUL and more.
constexpr size_t kStringChars = 256;
// The device tree above the HID interface: the collection, the USB interface, the USB device.
constexpr int kLocationLevels = 4;

// The system's own text for an error code, without its line end ("The device is not connected.").
std::string SystemText(uint32_t code) {
    // Falls back to a numbered text when the system has no message, so error is never empty.
    std::string text = win32::SystemMessage(code);
    if (text.empty()) text = "system error " + std::to_string(code);
    return text;
}

// Closes the handle on every early return in query; copying is deleted so that only one owner
// closes it.
struct OwnedHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit OwnedHandle(HANDLE x) : h(x) {}
    ~OwnedHandle() {
        if (valid()) CloseHandle(h);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

// Unreadable means the interface could not be opened or gave no attributes; PathWatch counts these
// toward its retries.
enum class Query { Listed, Foreign, Unreadable };

}  // namespace

struct WinHidBus::Impl {
    IEventLoop& loop;
    WinHidBus& bus;
    uint16_t vendorId;
    std::unique_ptr<win32::HidApi> apiOwner;
    // Bound to *apiOwner, so apiOwner must stay declared above it, since members are initialised
    // in declaration order.
    win32::HidApi& api = *apiOwner;

    struct Open {
        HANDLE handle = INVALID_HANDLE_VALUE;
        HANDLE stopEvent = nullptr;   // set by close(): the reader cancels its read and ends
        HANDLE readEvent = nullptr;
        HANDLE writeEvent = nullptr;
        size_t inLen = 65;
        size_t outLen = 65;
        std::thread reader;
    };
    std::map<HidHandle, std::unique_ptr<Open>> open;
    HidHandle nextHandle = 1;  // never used twice: a report of a closed handle finds nothing

    // Devices as last reported to the program through the notices (loop thread only).
    std::map<std::string, HidDeviceInfo> known;
    winhid::PathWatch watch;
    int timer = -1;
    // Reader threads and posted tasks hold copies of this pointer; the destructor sets the flag
    // false so that they stop touching this Impl.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    Impl(IEventLoop& l, WinHidBus& b, uint16_t v, std::unique_ptr<win32::HidApi> a)
        : loop(l), bus(b), vendorId(v), apiOwner(std::move(a)) {
        // Without the function table no timer is added; timer stays -1, which hearsChanges reads
        // as no USB HID.
        if (!api.loaded()) return;
        std::set<std::string> listed, unreadable;
        // The first list fills known without raising any notice; only later differences are
        // reported.
        for (auto& d : read(listed, unreadable)) known.emplace(d.path, d);
        watch.read(listed, unreadable);
        timer = loop.addTimer(kScanPeriodMs, [this] { tick(); });
    }

    ~Impl() {
        *alive = false;
        if (timer >= 0) loop.removeTimer(timer);
        // Each reader thread is joined here, before open is cleared, so no thread still uses an
        // Open object.
        for (auto& [h, o] : open) stop(*o);
        open.clear();
    }

    // Calls fn(path, device node) for every present interface of the HID class.
    template <typename Fn>
    void forEachInterface(Fn fn) {
        GUID guid;
        api.HidD_GetHidGuid(&guid);
        HDEVINFO set = api.SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) return;
        for (DWORD i = 0;; ++i) {
            SP_DEVICE_INTERFACE_DATA ifd{};
            ifd.cbSize = sizeof ifd;
            if (!api.SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &ifd)) break;
            DWORD need = 0;
            // This call passes no buffer and only reports the size needed in need; its failure is
            // expected.
            api.SetupDiGetDeviceInterfaceDetailW(set, &ifd, nullptr, 0, &need, nullptr);
            if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || need > 65536) continue;
            // uint64_t elements give the alignment the structure needs; the extra element covers
            // the remainder of the division.
            std::vector<uint64_t> storage(need / sizeof(uint64_t) + 1);  // aligned for the structure
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            SP_DEVINFO_DATA dev{};
            dev.cbSize = sizeof dev;
            if (!api.SetupDiGetDeviceInterfaceDetailW(set, &ifd, detail, need, nullptr, &dev)) continue;
            // The characters that fit after DevicePath's offset, so wcsnlen cannot run past the
            // buffer.
            const size_t chars = (need - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
            std::wstring path(detail->DevicePath, wcsnlen(detail->DevicePath, chars));
            if (!path.empty()) fn(path, dev.DevInst);
        }
        api.SetupDiDestroyDeviceInfoList(set);
    }

    std::set<std::string> paths() {
        std::set<std::string> s;
        forEachInterface([&](const std::wstring& p, DEVINST) { s.insert(win32::Utf8(p)); });
        return s;
    }

    // The physical place of the device: the first location the device tree gives, from the HID
    // node up to the USB device ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)" or "Port_#0002.Hub_#0001").
    std::string location(DEVINST node) {
        if (!api.hasDeviceTree()) return {};
        for (int level = 0; level < kLocationLevels; ++level) {
            for (ULONG property : {ULONG(CM_DRP_LOCATION_PATHS), ULONG(CM_DRP_LOCATION_INFORMATION)}) {
                wchar_t buf[512] = {};
                // One wide character less than the buffer is offered, so the zeroed last character
                // always ends the string.
                ULONG type = 0, bytes = sizeof buf - sizeof(wchar_t);
                if (api.CM_Get_DevNode_Registry_PropertyW(node, property, &type, buf, &bytes, 0) != CR_SUCCESS) continue;
                const size_t chars = std::min<size_t>(bytes / sizeof(wchar_t), std::size(buf));
                std::string s = type == REG_MULTI_SZ ? winhid::FirstString(buf, chars) : winhid::DeviceString(buf, chars);
                if (!s.empty()) return s;
            }
            DEVINST parent = 0;
            if (api.CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) break;
            node = parent;
        }
        return {};
    }

    using StringCall = BOOLEAN(NTAPI*)(HANDLE, PVOID, ULONG);
    static std::string String(StringCall call, HANDLE h) {
        wchar_t buf[kStringChars] = {};
        // The call takes its buffer length in bytes, hence sizeof buf rather than kStringChars.
        if (!call(h, buf, sizeof buf)) return {};
        return winhid::DeviceString(buf, kStringChars);
    }

    // Input and output report lengths of an open handle (false when the driver does not say).
    bool lengths(HANDLE h, unsigned long& in, unsigned long& out) {
        PHIDP_PREPARSED_DATA pp = nullptr;
        if (!api.HidD_GetPreparsedData(h, &pp)) return false;
        HIDP_CAPS caps{};
        const bool ok = api.HidP_GetCaps(pp, &caps) == HIDP_STATUS_SUCCESS;
        api.HidD_FreePreparsedData(pp);
        if (!ok) return false;
        in = caps.InputReportByteLength;
        out = caps.OutputReportByteLength;
        return true;
    }

    Query query(const std::wstring& path, DEVINST node, HidDeviceInfo& info) {
        // No access rights: enough for the attributes, strings and capabilities, and granted even
        // for devices the system holds (keyboards, mice).
        OwnedHandle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!h.valid()) return Query::Unreadable;
        HIDD_ATTRIBUTES a{};
        a.Size = sizeof a;
        if (!api.HidD_GetAttributes(h.h, &a)) return Query::Unreadable;
        // vendorId 0 accepts every device; a mismatch is dropped before any strings or lengths are
        // read.
        if (vendorId != 0 && a.VendorID != vendorId) return Query::Foreign;
        info.path = win32::Utf8(path);
        info.vendorId = a.VendorID;
        info.productId = a.ProductID;
        info.product = String(api.HidD_GetProductString, h.h);
        info.serial = String(api.HidD_GetSerialNumberString, h.h);
        info.manufacturer = String(api.HidD_GetManufacturerString, h.h);
        unsigned long in = 0, out = 0;
        if (lengths(h.h, in, out)) {
            info.inputReportLength = winhid::ReportLength(in);
            info.outputReportLength = winhid::ReportLength(out);
        }
        info.location = location(node);
        return Query::Listed;
    }

    // The devices of the bus's vendor; listed gets every interface path, unreadable those that
    // did not answer.
    std::vector<HidDeviceInfo> read(std::set<std::string>& listed, std::set<std::string>& unreadable) {
        std::vector<HidDeviceInfo> out;
        if (!api.loaded()) return out;
        forEachInterface([&](const std::wstring& path, DEVINST node) {
            const std::string p = win32::Utf8(path);
            // Every interface, foreign or not, goes into listed, so that it matches the list
            // paths() gives at the next tick.
            listed.insert(p);
            HidDeviceInfo info;
            switch (query(path, node, info)) {
                case Query::Listed: out.push_back(std::move(info)); break;
                case Query::Unreadable: unreadable.insert(p); break;
                case Query::Foreign: break;
            }
        });
        return out;
    }

    std::vector<HidDeviceInfo> enumerate() {
        std::set<std::string> listed, unreadable;
        return read(listed, unreadable);
    }

    void tick() {
        // A tick only lists paths, without opening devices; the full read runs when PathWatch sees
        // a different list or a device still being retried.
        if (watch.changed(paths())) rescan();
    }

    // Loop thread: compare with the last list and raise the notices.
    void rescan() {
        if (!api.loaded()) return;
        std::set<std::string> listed, unreadable;
        std::vector<HidDeviceInfo> now = read(listed, unreadable);
        watch.read(listed, unreadable);
        winhid::DeviceChanges c = winhid::CompareDevices(known, now);
        if (!c.any()) return;
        for (const std::string& p : c.removed) known.erase(p);
        for (const HidDeviceInfo& d : c.arrived) known.emplace(d.path, d);
        // The local copy of the flag outlives a handler that destroys the bus; the later notices
        // are skipped once it reads false.
        auto flag = alive;
        if (bus.onChange) bus.onChange();
        for (const std::string& p : c.removed)
            if (*flag && bus.onRemoval) bus.onRemoval(p);
        for (const HidDeviceInfo& d : c.arrived)
            if (*flag && bus.onArrival) bus.onArrival(d);
    }

    static void closeEvents(Open& o) {
        for (HANDLE* e : {&o.stopEvent, &o.readEvent, &o.writeEvent}) {
            // Each handle is nulled after closing, so a second stop on the same Open closes
            // nothing twice.
            if (*e) CloseHandle(*e);
            *e = nullptr;
        }
    }

    void stop(Open& o) {
        // The reader is woken and joined before the device handle is closed, so its pending read
        // never refers to a closed handle.
        if (o.stopEvent) SetEvent(o.stopEvent);
        if (o.reader.joinable()) o.reader.join();
        if (o.handle != INVALID_HANDLE_VALUE) CloseHandle(o.handle);
        o.handle = INVALID_HANDLE_VALUE;
        closeEvents(o);
    }

    // Reader thread: one overlapped read at a time; its report goes to the loop thread.
    void reader(Open* o, HidHandle h, std::shared_ptr<std::atomic<bool>> flag) {
        std::vector<uint8_t> buf(o->inLen);
        for (;;) {
            OVERLAPPED ov{};
            ov.hEvent = o->readEvent;
            // The events are manual-reset, so the read event must be cleared before each new read.
            ResetEvent(o->readEvent);
            if (!ReadFile(o->handle, buf.data(), static_cast<DWORD>(buf.size()), nullptr, &ov) &&
                GetLastError() != ERROR_IO_PENDING)
                break;  // the device went away; its removal arrives separately
            HANDLE waits[2] = {o->stopEvent, o->readEvent};
            const DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            DWORD n = 0;
            // The stop event or a failed wait cancels the read, and the thread waits for the
            // cancellation to complete before it ends.
            if (r != WAIT_OBJECT_0 + 1) {
                CancelIoEx(o->handle, &ov);
                GetOverlappedResult(o->handle, &ov, &n, TRUE);  // the buffer stays ours until then
                break;
            }
            if (!GetOverlappedResult(o->handle, &ov, &n, FALSE)) break;
            for (auto& report : winhid::SplitInputReports(buf.data(), n, o->inLen)) {
                loop.post([this, h, flag, report = std::move(report)] {
                    // Reports of a closed attachment are dropped here.
                    if (!*flag || !open.count(h) || !bus.onReport) return;
                    // Byte 0 is the report number and the rest is its data.
                    bus.onReport(h, report[0], report.data() + 1, report.size() - 1);
                });
            }
        }
    }

    HidHandle openPath(const std::string& path) {
        if (!api.loaded()) return 0;
        std::wstring wide;
        if (path.empty() || !win32::StrictWide(path, wide)) return 0;
        auto o = std::make_unique<Open>();
        o->handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (o->handle == INVALID_HANDLE_VALUE) return 0;
        o->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        o->readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        o->writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!o->stopEvent || !o->readEvent || !o->writeEvent) {
            // No reader thread exists yet, so stop only closes what was created.
            stop(*o);
            return 0;
        }
        // Without the larger queue reports may be lost while the loop thread is busy; the device
        // still works with the driver's default, so a refusal is not an error.
        api.HidD_SetNumInputBuffers(o->handle, kInputBuffers);
        unsigned long in = 0, out = 0;
        if (lengths(o->handle, in, out)) {
            o->inLen = winhid::ReportLength(in);
            o->outLen = winhid::ReportLength(out);
        }
        const HidHandle h = nextHandle++;
        Open* raw = o.get();
        try {
            // raw stays valid after o moves into the map, because the Open object itself does not
            // move.
            raw->reader = std::thread([this, raw, h, flag = alive] { reader(raw, h, flag); });
        } catch (const std::system_error&) {
            stop(*o);
            return 0;
        }
        open.emplace(h, std::move(o));
        return h;
    }

    void closeHandle(HidHandle h) {
        auto it = open.find(h);
        if (it == open.end()) return;
        stop(*it->second);
        open.erase(it);
    }

    static bool fail(std::string& error, uint32_t& code, uint32_t c) {
        error = SystemText(c);
        code = c;
        return false;
    }

    bool write(HidHandle h, const std::vector<uint8_t>& report, std::string& error, uint32_t& code) {
        if (!api.loaded()) {
            error = "USB is not supported on this system";
            code = 0;
            return false;
        }
        auto it = open.find(h);
        if (it == open.end()) return fail(error, code, kDeviceNotConnected);
        Open& o = *it->second;
        std::vector<uint8_t> out;
        if (!winhid::OutputReport(report, o.outLen, out)) return fail(error, code, ERROR_INVALID_PARAMETER);
        OVERLAPPED ov{};
        ov.hEvent = o.writeEvent;
        ResetEvent(o.writeEvent);
        DWORD n = 0;
        if (!WriteFile(o.handle, out.data(), static_cast<DWORD>(out.size()), nullptr, &ov)) {
            const DWORD e = GetLastError();
            if (e != ERROR_IO_PENDING) return fail(error, code, e);
        }
        const DWORD r = WaitForSingleObject(o.writeEvent, kWriteWaitMs);
        if (r != WAIT_OBJECT_0) {
            // The error code is chosen before CancelIoEx, which may change the last error.
            const DWORD e = r == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
            CancelIoEx(o.handle, &ov);
            // The driver may have finished just now; the buffer is ours again only after this.
            if (GetOverlappedResult(o.handle, &ov, &n, TRUE) && n == out.size()) return true;
            return fail(error, code, e);
        }
        if (!GetOverlappedResult(o.handle, &ov, &n, FALSE)) return fail(error, code, GetLastError());
        // A completed write shorter than the padded report counts as a fault.
        if (n != out.size()) return fail(error, code, ERROR_WRITE_FAULT);
        return true;
    }
};

WinHidBus::WinHidBus(IEventLoop& loop, uint16_t vendorId)
    : WinHidBus(loop, vendorId, std::make_unique<win32::HidApi>()) {}
WinHidBus::WinHidBus(IEventLoop& loop, uint16_t vendorId, std::unique_ptr<win32::HidApi> api)
    : impl_(std::make_unique<Impl>(loop, *this, vendorId, std::move(api))) {}
WinHidBus::~WinHidBus() = default;
bool WinHidBus::available() const { return impl_->api.loaded(); }
std::vector<HidDeviceInfo> WinHidBus::enumerate() { return impl_->enumerate(); }
HidHandle WinHidBus::open(const std::string& path) { return impl_->openPath(path); }
void WinHidBus::close(HidHandle h) { impl_->closeHandle(h); }
bool WinHidBus::write(HidHandle h, const std::vector<uint8_t>& report, std::string& error,
                      uint32_t& errorCode) {
    return impl_->write(h, report, error, errorCode);
}
// Reads and compares at once, without asking PathWatch first.
void WinHidBus::rescanNow() { impl_->rescan(); }

void WinHidBus::hearsChanges(bool told) {
    if (impl_->timer < 0) return;  // no USB HID on this system: nothing is listed
    impl_->loop.removeTimer(impl_->timer);
    // Replaces the timer: 5000 ms when the program is told of changes, 500 ms otherwise.
    impl_->timer = impl_->loop.addTimer(told ? kSafetyScanPeriodMs : kScanPeriodMs, [impl = impl_.get()] { impl->tick(); });
}

}  // namespace isp
