// The device core: construction, the log, the line events and where each received byte goes.
#include "tools/devsim/device_model.h"

#include <algorithm>

namespace isp::devsim {

DeviceModel::DeviceModel(DeviceProfile profile, DeviceTransport& transport)
    : p_(std::move(profile)), t_(transport), k_(p_.chip()) {
    mem_.assign(k_.memorySize(), 0xFF);
    std::copy_n(p_.image.begin(), std::min(p_.image.size(), mem_.size()), mem_.begin());
    if (p_.entryBauds.empty()) p_.entryBauds.push_back(p_.waitBaud);
    baud_ = p_.entryBauds.front();
    if (p_.start == StartMode::Prompt) {
        enterIsp(uint64_t(p_.promptDelayMs) * 1000);
    } else if (p_.start == StartMode::Isp) {
        state_ = DeviceState::Isp;
        baud_ = p_.waitBaud;
    }
}

void DeviceModel::note(const std::string& line) {
    log_.push_back(line);
    if (sink_) sink_(line);
}

bool DeviceModel::rateMatches(uint32_t hostBaud, char hostParity) const {
    if (hostParity != 'N') return false;
    auto near = [&](uint32_t dev) { return dev && hostBaud * 50ull >= dev * 49ull && hostBaud * 50ull <= dev * 51ull; };
    if (state_ == DeviceState::Application)
        return std::any_of(p_.entryBauds.begin(), p_.entryBauds.end(), near) ||
               (p_.restoreDefaults && near(p_.restoreBaud)) || (p_.serialNumber && near(p_.serialBaud));
    return near(baud_);
}

void DeviceModel::hostOpened(uint32_t baud, char parity) {
    if (state_ == DeviceState::Gone) return;
    note("OPEN " + std::to_string(baud) + " " + std::string(1, parity));
    if (state_ == DeviceState::Application && p_.powerCycle) schedulePowerOnEntry();
}

void DeviceModel::hostClosed() {
    if (state_ == DeviceState::Gone) return;
    note("CLOSE");
}

void DeviceModel::powerCycle() {
    if (state_ == DeviceState::Gone) return;
    leaveIsp();
    if (p_.powerCycle) {
        note("POWER-ON");
        enterIsp(uint64_t(p_.powerCycleDelayMs) * 1000);
    }
}

void DeviceModel::hostBytes(const uint8_t* data, size_t n, uint32_t baud, char parity) {
    for (size_t i = 0; i < n; ++i) {
        if (state_ == DeviceState::Gone) return;
        if (!rateMatches(baud, parity)) {
            lineError();
            continue;
        }
        lastWasError_ = false;
        if (state_ == DeviceState::Application) applicationByte(data[i], baud);
        else ispByte(data[i]);
    }
}

void DeviceModel::lineError() {
    ++c_.lineErrors;
    if (!lastWasError_) note("LINE-ERROR");
    lastWasError_ = true;
    window_.clear();
    parser_.reset();
}

void DeviceModel::applicationByte(uint8_t b, uint32_t hostBaud) {
    serviceLineByte(b, hostBaud);
    entryStringByte(b);
}

}  // namespace isp::devsim
