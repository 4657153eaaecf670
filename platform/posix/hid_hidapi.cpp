/*
 * Lists, watches and opens USB HID devices through hidapi, taking report sizes and the USB port
 * chain from the hidraw sysfs entry. Impl owns everything. A monitor thread wakes on udev hidraw
 * events or every 500 ms and posts rescan() to the loop thread, which compares the device map and
 * raises the bus callbacks. Each opened device gets two hidapi handles and a reader thread whose
 * reports are posted back to the loop thread. The shared alive flag is cleared first in the
 * destructor, so any closure still queued on the loop does nothing once Impl is gone.
 */
#include "platform/posix/hid_hidapi.h"

#ifdef ISP_HAVE_HIDAPI

#include <hidapi/hidapi.h>
#include <poll.h>
#include <unistd.h>
#ifdef ISP_HAVE_UDEV
#include <libudev.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/posix/hid_descriptor.h"

namespace isp {
namespace {

// "/dev/hidraw3" -> "hidraw3"
std::string NodeName(const std::string& path) {
    auto p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

// Reads the whole file and keeps at most its first 4096 bytes; a missing or unreadable file gives
// an empty string.
std::string ReadSmallFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return s.substr(0, 4096);
}

// Only nonzero sizes from the descriptor replace the lengths, so a size of 0 leaves the earlier
// value. The device link is resolved with realpath so UsbLocationFromSysPath sees the full sysfs
// path; if that fails, location is left as it was.
void FillSysfsDetails(HidDeviceInfo& info) {
    std::string sys = "/sys/class/hidraw/" + NodeName(info.path) + "/device";
    std::string desc = ReadSmallFile(sys + "/report_descriptor");
    if (!desc.empty()) {
        auto sizes = ParseReportDescriptor(reinterpret_cast<const uint8_t*>(desc.data()), desc.size());
        if (sizes.input) info.inputReportLength = sizes.input;
        if (sizes.output) info.outputReportLength = sizes.output;
    }
    char real[PATH_MAX];
    if (realpath(sys.c_str(), real)) info.location = UsbLocationFromSysPath(real);
}

}  // namespace

struct HidapiBus::Impl {
    IEventLoop& loop;
    HidapiBus& bus;
    uint16_t vendorId;
    bool ok = false;

    // One opened device. writeDev serves write() alone and readDev is used only by the reader
    // thread. inLen is the read buffer size, and numbered says whether the first byte of a report
    // is its report number.
    struct Open {
        hid_device* writeDev = nullptr;
        hid_device* readDev = nullptr;
        std::thread reader;
        std::atomic<bool> stop{false};
        size_t inLen = 65;
        bool numbered = true;
    };
    std::map<HidHandle, std::unique_ptr<Open>> open;
    // Starts at 1 and only grows, so 0 can signal failure and no handle is ever reused. A late
    // report for a closed handle therefore cannot reach a newer attachment.
    HidHandle nextHandle = 1;

    // Devices as last reported to the program through the notices (loop thread only).
    std::map<std::string, HidDeviceInfo> known;

    std::thread monitor;
    std::atomic<bool> stopMonitor{false};
    // Self-pipe that wakes the monitor's poll at shutdown. Both ends stay -1 if pipe() fails, and
    // the monitor then relies on its 500 ms timeouts alone.
    int stopPipe[2] = {-1, -1};
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    Impl(IEventLoop& l, HidapiBus& b, uint16_t v) : loop(l), bus(b), vendorId(v) {
        ok = hid_init() == 0;
        if (!ok) return;
        // known is filled before the monitor starts, so devices present at construction are not
        // reported as arrivals by the first rescan.
        for (auto& d : enumerate()) known.emplace(d.path, d);
        if (pipe(stopPipe) != 0) stopPipe[0] = stopPipe[1] = -1;
        monitor = std::thread([this] { monitorThread(); });
    }

    // The order matters. alive is cleared first so queued closures drop, and the pipe byte wakes
    // the monitor's poll. The monitor is joined before the readers are stopped and hid_exit runs,
    // so no thread still uses hidapi after hid_exit.
    ~Impl() {
        *alive = false;
        stopMonitor = true;
        if (stopPipe[1] >= 0) {
            char c = 1;
            ssize_t r = ::write(stopPipe[1], &c, 1);
            (void)r;
        }
        if (monitor.joinable()) monitor.join();
        for (auto& [h, o] : open) stopReader(*o);
        open.clear();
        if (stopPipe[0] >= 0) ::close(stopPipe[0]);
        if (stopPipe[1] >= 0) ::close(stopPipe[1]);
        if (ok) hid_exit();
    }

    std::set<std::string> paths() {
        std::set<std::string> s;
        hid_device_info* list = hid_enumerate(vendorId, 0);
        for (auto* d = list; d; d = d->next)
            if (d->path) s.insert(d->path);
        hid_free_enumeration(list);
        return s;
    }

    // Waits for a change and asks the loop thread to compare the device lists.
    void monitorThread() {
        // Only the polling branch compares against this snapshot; the udev branch treats any event
        // as a change.
        std::set<std::string> last = paths();
#ifdef ISP_HAVE_UDEV
        udev* u = udev_new();
        udev_monitor* mon = u ? udev_monitor_new_from_netlink(u, "udev") : nullptr;
        if (mon) {
            udev_monitor_filter_add_match_subsystem_devtype(mon, "hidraw", nullptr);
            if (udev_monitor_enable_receiving(mon) != 0) {
                udev_monitor_unref(mon);
                mon = nullptr;
            }
        }
#endif
        while (!stopMonitor) {
            bool changed = false;
#ifdef ISP_HAVE_UDEV
            if (mon) {
                pollfd p[2] = {{udev_monitor_get_fd(mon), POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
                // With no pipe, only the udev descriptor is polled. The 500 ms timeout lets the
                // loop recheck stopMonitor either way.
                int r = ::poll(p, stopPipe[0] >= 0 ? 2 : 1, 500);
                if (r > 0 && (p[0].revents & POLLIN)) {
                    // Takes every queued event, so a burst of plug events gives one rescan.
                    while (udev_device* dev = udev_monitor_receive_device(mon)) {
                        udev_device_unref(dev);
                        changed = true;
                    }
                }
                if (!changed) continue;
            } else
#endif
            {
                // With nfds 0, poll just sleeps 500 ms; a byte on the pipe ends the wait early at
                // shutdown.
                pollfd p{stopPipe[0], POLLIN, 0};
                ::poll(&p, stopPipe[0] >= 0 ? 1 : 0, 500);
                if (stopMonitor) break;
                auto now = paths();
                changed = now != last;
                last = std::move(now);
            }
            if (changed && !stopMonitor) {
                // The closure holds its own copy of alive, so it can test the flag after Impl is
                // destroyed.
                auto flag = alive;
                loop.post([this, flag] {
                    if (*flag) rescan();
                });
            }
        }
#ifdef ISP_HAVE_UDEV
        if (mon) udev_monitor_unref(mon);
        if (u) udev_unref(u);
#endif
    }

    std::vector<HidDeviceInfo> enumerate() {
        std::vector<HidDeviceInfo> out;
        if (!ok) return out;
        hid_device_info* list = hid_enumerate(vendorId, 0);
        for (auto* d = list; d; d = d->next) {
            if (!d->path) continue;
            HidDeviceInfo i;
            i.path = d->path;
            i.vendorId = d->vendor_id;
            i.productId = d->product_id;
            i.product = WideToUtf8(d->product_string);
            i.serial = WideToUtf8(d->serial_number);
            i.manufacturer = WideToUtf8(d->manufacturer_string);
            FillSysfsDetails(i);
            out.push_back(std::move(i));
        }
        hid_free_enumeration(list);
        return out;
    }

    // Loop thread: compare with the last list and raise the events.
    void rescan() {
        // Example: known {A,B} and now {B,C} give arrived C and removed A. onChange fires once,
        // before the removals and then the arrivals. known is replaced before any callback runs,
        // so callbacks see the new device list.
        auto now = enumerate();
        std::map<std::string, HidDeviceInfo> next;
        for (auto& d : now) next.emplace(d.path, d);
        std::vector<HidDeviceInfo> arrived;
        std::vector<std::string> removed;
        for (auto& [p, d] : next)
            if (!known.count(p)) arrived.push_back(d);
        for (auto& [p, d] : known)
            if (!next.count(p)) removed.push_back(p);
        known = std::move(next);
        if (arrived.empty() && removed.empty()) return;
        if (bus.onChange) bus.onChange();
        for (auto& p : removed)
            if (bus.onRemoval) bus.onRemoval(p);
        for (auto& d : arrived)
            if (bus.onArrival) bus.onArrival(d);
    }

    // The join can wait up to one 100 ms read timeout. The handles are closed only after it, so
    // the reader never reads a closed device.
    void stopReader(Open& o) {
        o.stop = true;
        if (o.reader.joinable()) o.reader.join();
        if (o.readDev) hid_close(o.readDev);
        if (o.writeDev) hid_close(o.writeDev);
        o.readDev = o.writeDev = nullptr;
    }

    HidHandle openPath(const std::string& path) {
        if (!ok) return 0;
        auto o = std::make_unique<Open>();
        o->writeDev = hid_open_path(path.c_str());
        o->readDev = hid_open_path(path.c_str());
        if (!o->writeDev || !o->readDev) {
            if (o->writeDev) hid_close(o->writeDev);
            if (o->readDev) hid_close(o->readDev);
            return 0;
        }
        HidDeviceInfo info;
        info.path = path;
        FillSysfsDetails(info);
        // The descriptor is read again to learn whether it exists at all. With no descriptor,
        // reports are taken as numbered.
        std::string desc = ReadSmallFile("/sys/class/hidraw/" + NodeName(path) + "/device/report_descriptor");
        auto sizes = ParseReportDescriptor(reinterpret_cast<const uint8_t*>(desc.data()), desc.size());
        o->numbered = desc.empty() || sizes.numbered;
        // Example: an input length of 33 gives a 65-byte buffer, and one of 129 gives 129.
        o->inLen = std::max<size_t>(info.inputReportLength, 65);
        HidHandle h = nextHandle++;
        Open* raw = o.get();
        auto flag = alive;
        raw->reader = std::thread([this, raw, h, flag] {
            std::vector<uint8_t> buf(raw->inLen);
            while (!raw->stop) {
                int n = hid_read_timeout(raw->readDev, buf.data(), buf.size(), 100);
                if (n < 0) break;  // the device went away; its removal arrives separately
                if (n == 0) continue;
                // Copies only the n bytes received, so each posted report has its own storage
                // while buf is reused.
                std::vector<uint8_t> report(buf.begin(), buf.begin() + n);
                bool numbered = raw->numbered;
                loop.post([this, h, flag, numbered, report = std::move(report)] {
                    // Reports of a closed attachment are dropped here.
                    if (!*flag || !open.count(h) || !bus.onReport) return;
                    // A numbered report gives its first byte as the report number and the rest as
                    // payload. Otherwise the number is 0 and the whole report is the payload.
                    if (numbered)
                        bus.onReport(h, report[0], report.data() + 1, report.size() - 1);
                    else
                        bus.onReport(h, 0, report.data(), report.size());
                });
            }
        });
        open.emplace(h, std::move(o));
        return h;
    }

    void closeHandle(HidHandle h) {
        auto it = open.find(h);
        if (it == open.end()) return;
        // After the join no new reports are posted; those already queued fail the open.count check
        // and are dropped.
        stopReader(*it->second);
        open.erase(it);
    }

    bool write(HidHandle h, const std::vector<uint8_t>& report, std::string& error, uint32_t& code) {
        auto it = open.find(h);
        if (it == open.end() || !it->second->writeDev) {
            error = std::strerror(ENODEV);
            code = ENODEV;
            return false;
        }
        // errno is cleared so a value left from an earlier call is not taken for this failure;
        // with none set, EIO is reported. A short write counts as a failure too.
        errno = 0;
        int r = hid_write(it->second->writeDev, report.data(), report.size());
        if (r == static_cast<int>(report.size())) return true;
        int err = errno ? errno : EIO;
        const wchar_t* w = hid_error(it->second->writeDev);
        // Uses hidapi's own message, and falls back to strerror when it gives none or converts to
        // empty text.
        error = w ? WideToUtf8(w) : std::string(std::strerror(err));
        if (error.empty()) error = std::strerror(err);
        code = static_cast<uint32_t>(err);
        return false;
    }
};

HidapiBus::HidapiBus(IEventLoop& loop, uint16_t vendorId)
    : impl_(std::make_unique<Impl>(loop, *this, vendorId)) {}
HidapiBus::~HidapiBus() = default;
bool HidapiBus::available() const { return impl_->ok; }
std::vector<HidDeviceInfo> HidapiBus::enumerate() { return impl_->enumerate(); }
HidHandle HidapiBus::open(const std::string& path) { return impl_->openPath(path); }
void HidapiBus::close(HidHandle h) { impl_->closeHandle(h); }
bool HidapiBus::write(HidHandle h, const std::vector<uint8_t>& report, std::string& error,
                      uint32_t& errorCode) {
    return impl_->write(h, report, error, errorCode);
}

}  // namespace isp

#else  // no hidapi: the bus is there but finds nothing

namespace isp {

// The stub Impl is never created; impl_ stays null and no stub member touches it.
struct HidapiBus::Impl {};
HidapiBus::HidapiBus(IEventLoop&, uint16_t) {}
HidapiBus::~HidapiBus() = default;
bool HidapiBus::available() const { return false; }
std::vector<HidDeviceInfo> HidapiBus::enumerate() { return {}; }
HidHandle HidapiBus::open(const std::string&) { return 0; }
void HidapiBus::close(HidHandle) {}
bool HidapiBus::write(HidHandle, const std::vector<uint8_t>&, std::string& error,
                      uint32_t& errorCode) {
    // errorCode is 0 because no system call was made.
    error = "USB is not supported in this build";
    errorCode = 0;
    return false;
}

}  // namespace isp

#endif
