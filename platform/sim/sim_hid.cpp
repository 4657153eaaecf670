/*
 * Keeps the simulated devices by path and the open host handles by number. enumerate, open, close
 * and write answer at once, while plug, unplug and device reports reach the host only through
 * calls posted to the virtual loop. Injected failures count down per call: failOpens_ for open(),
 * failCount_ for write().
 */
#include "platform/sim/sim_hid.h"

namespace isp::sim {

std::string SimHidBus::plug(HidDeviceInfo info, SimHidDevice* device) {
    // Made-up paths count up, so each plug without a path gets a new one; plugging an existing
    // path replaces its entry.
    if (info.path.empty()) info.path = "sim-hid-" + std::to_string(++serial_);
    std::string path = info.path;
    devices_[path] = Dev{info, device};
    loop_.post([this, info] {
        if (onChange) onChange();
        if (onArrival) onArrival(info);
    });
    return path;
}

void SimHidBus::unplug(const std::string& path) {
    auto it = devices_.find(path);
    if (it == devices_.end()) return;
    devices_.erase(it);
    loop_.post([this, path] {
        if (onChange) onChange();
        if (onRemoval) onRemoval(path);
    });
}

bool SimHidBus::isOpen(const std::string& path) const {
    for (auto& [h, p] : handles_)
        if (p == path) return true;
    return false;
}

void SimHidBus::deviceSend(const std::string& path, const std::vector<uint8_t>& report,
                           uint64_t delayUs) {
    auto deliver = [this, path, report] {
        // Checked when the report is delivered: a device unplugged during the delay, or an empty
        // report, sends nothing.
        if (!devices_.count(path) || report.empty()) return;
        for (auto& [h, p] : handles_) {
            if (p != path) continue;
            HidHandle handle = h;
            // Handed over like a reader thread's report: run by the loop, dropped if closed.
            loop_.post([this, handle, path, report] {
                auto it = handles_.find(handle);
                if (it == handles_.end() || it->second != path || !onReport) return;
                onReport(handle, report[0], report.data() + 1, report.size() - 1);
            });
        }
    };
    if (delayUs == 0) deliver();
    else loop_.after(delayUs, deliver);
}

std::vector<HidDeviceInfo> SimHidBus::enumerate() {
    std::vector<HidDeviceInfo> out;
    for (auto& [p, d] : devices_) out.push_back(d.info);
    return out;
}

HidHandle SimHidBus::open(const std::string& path) {
    auto it = devices_.find(path);
    // An unknown path fails without using up an injected failure.
    if (it == devices_.end()) return 0;
    if (failOpens_ > 0) {
        --failOpens_;
        return 0;
    }
    // Handles start at 1 and only count up, so 0 can mark failure.
    HidHandle h = next_++;
    handles_[h] = path;
    if (it->second.device) it->second.device->hostOpened();
    return h;
}

void SimHidBus::close(HidHandle h) {
    auto it = handles_.find(h);
    if (it == handles_.end()) return;
    std::string path = it->second;
    handles_.erase(it);
    auto d = devices_.find(path);
    if (d != devices_.end() && d->second.device) d->second.device->hostClosed();
}

bool SimHidBus::write(HidHandle h, const std::vector<uint8_t>& report, std::string& error,
                      uint32_t& errorCode) {
    auto it = handles_.find(h);
    // A handle whose device was unplugged fails like an unknown one.
    if (it == handles_.end() || !devices_.count(it->second)) {
        error = "device not connected";
        errorCode = 0x48F;
        return false;
    }
    if (failCount_ > 0) {
        --failCount_;
        error = failText_;
        errorCode = failCode_;
        return false;
    }
    // Only successful writes are recorded.
    written[it->second].push_back(report);
    auto& dev = devices_[it->second];
    if (dev.device) dev.device->hostReport(report);
    return true;
}

}  // namespace isp::sim
