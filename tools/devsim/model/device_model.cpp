// The device core: construction, the log, the line events and where each received byte goes.
#include "tools/devsim/device_model.h"

#include <algorithm>

namespace isp::devsim {

DeviceModel::DeviceModel(DeviceProfile profile, DeviceTransport& transport)
    : p_(std::move(profile)), t_(transport), k_(p_.chip()) {
    // Memory starts all 0xFF and takes as much of the profile image as fits.
    mem_.assign(k_.memorySize(), 0xFF);
    std::copy_n(p_.image.begin(), std::min(p_.image.size(), mem_.size()), mem_.begin());
    // Guarantees that entryBauds.front() below exists.
    if (p_.entryBauds.empty()) p_.entryBauds.push_back(p_.waitBaud);
    initOptions();
    starts_ = startSequences(p_);
    fillerState_ = p_.panel.fillerSeed;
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

// True when a lies within ±2% of b, computed in 64 bits. E.g. b = 9600 accepts 9408 to 9792. A b
// of 0 never matches.
bool DeviceModel::sameRate(uint32_t a, uint32_t b) {
    return b && a * 50ull >= b * 49ull && a * 50ull <= b * 51ull;
}

// The card and the start sequences each listen with their own parity. Every other listener of the
// application hears only the no-parity setting.
bool DeviceModel::applicationListensAt(uint32_t hostBaud, char hostParity) const {
    auto near = [&](uint32_t dev) { return sameRate(hostBaud, dev); };
    if (cardListensAt(hostBaud, hostParity)) return true;
    for (const StartSequence& s : starts_)
        if (sameParity(hostParity, s.parity) && near(s.baud)) return true;
    if (!sameParity(hostParity, 'N')) return false;
    return std::any_of(p_.entryBauds.begin(), p_.entryBauds.end(), near) ||
           (p_.restoreDefaults && near(p_.restoreBaud)) || (p_.serialNumber && near(p_.serialBaud)) ||
           (p_.panel.enabled && near(p_.panel.baud)) ||
           (p_.keypadChallenge.enabled && near(p_.keypadChallenge.baud));
}

bool DeviceModel::rateMatches(uint32_t hostBaud, char hostParity) const {
    // Outside the application, the device listens only at its current rate and parity.
    if (state_ == DeviceState::Application) return applicationListensAt(hostBaud, hostParity);
    return sameParity(hostParity, parity_) && sameRate(hostBaud, baud_);
}

bool DeviceModel::hostListensAt(uint32_t baud, char parity) const {
    return hostOpen_ && sameParity(hostParity_, parity) && sameRate(hostBaud_, baud);
}

void DeviceModel::hostOpened(uint32_t baud, char parity) {
    // A vanished device ignores the host from then on.
    if (state_ == DeviceState::Gone) return;
    hostOpen_ = true;
    hostBaud_ = baud;
    hostParity_ = parity;
    note("OPEN " + std::to_string(baud) + " " + std::string(1, parity));
    if (state_ == DeviceState::Application && p_.powerCycle) schedulePowerOnEntry();
    if (state_ == DeviceState::Application && p_.keypadChallenge.enabled && !challengeRunning_ &&
        hostListensAt(p_.keypadChallenge.baud, 'N'))
        startChallenge();
    if (state_ == DeviceState::Isp && readyUnasked_ && hostListensAt(baud_, 'N')) {
        // The callback takes the epoch at scheduling time as well as the prompt repeat count.
        const uint64_t e = ++epoch_;
        t_.schedule(delayFromNow(uint64_t(p_.promptDelayMs) * 1000), [this, e] { readyUnasked(e, p_.promptRepeats); });
    }
    if (state_ == DeviceState::Isp && promptWaitsForHost_ && hostListensAt(baud_, 'N')) {
        // The flag is cleared first, so a later open cannot start the prompt a second time.
        promptWaitsForHost_ = false;
        startPrompt(uint64_t(p_.promptDelayMs) * 1000);
    }
}

void DeviceModel::hostClosed() {
    if (state_ == DeviceState::Gone) return;
    hostOpen_ = false;
    note("CLOSE");
}

void DeviceModel::powerCycle() {
    if (state_ == DeviceState::Gone) return;
    // ISP is always left, but re-entry after power-on happens only when the profile models power
    // cycling.
    leaveIsp();
    if (p_.powerCycle) {
        note("POWER-ON");
        powerOnEntry(uint64_t(p_.powerCycleDelayMs) * 1000);
    }
}

void DeviceModel::hostBytes(const uint8_t* data, size_t n, uint32_t baud, char parity) {
    for (size_t i = 0; i < n; ++i) {
        // A vanish in the middle of a buffer drops the rest of it.
        if (state_ == DeviceState::Gone) return;
        // After a speed change, bytes are lost until the switch time passes. Only the first lost
        // byte ever is logged, since the counter is tested before it is incremented.
        if (rateSwitchUntilUs_ && state_ != DeviceState::Application) {
            if (t_.nowUs() < rateSwitchUntilUs_) {
                if (c_.rateSwitchDrops++ == 0) note("RATE-SWITCH byte lost");
                continue;
            }
            rateSwitchUntilUs_ = 0;
        }
        // A byte at the wrong rate or parity is lost and resets the partial framing state.
        if (!rateMatches(baud, parity)) {
            lineError();
            continue;
        }
        lastWasError_ = false;
        // An expander takes each byte whatever its state.
        if (isExpander()) {
            expanderByte(data[i]);
            continue;
        }
        switch (state_) {
        case DeviceState::Application: applicationByte(data[i], baud, parity); break;
        case DeviceState::Handshake:
        case DeviceState::Isp: linkByte(data[i]); break;
        case DeviceState::Gone: break;
        }
    }
}

// A run of errors is logged once; the next good byte clears lastWasError_. Window, frame parser
// and bus reader are reset, so a frame in progress is discarded.
void DeviceModel::lineError() {
    ++c_.lineErrors;
    if (!lastWasError_) note("LINE-ERROR");
    lastWasError_ = true;
    window_.clear();
    parser_.reset();
    busReader_.reset();
}

// Each listener of the application takes the bytes of its own line setting; the first that brings
// the device out of its application ends the byte's way.
void DeviceModel::applicationByte(uint8_t b, uint32_t hostBaud, char hostParity) {
    // Entry questions and strings are heard only at an entry rate, and the keypad challenge only
    // at its own rate.
    if (sameParity(hostParity, 'N')) {
        serviceLineByte(b, hostBaud);
        if (std::any_of(p_.entryBauds.begin(), p_.entryBauds.end(),
                        [&](uint32_t r) { return sameRate(hostBaud, r); })) {
            entryQuestionByte(b);
            entryStringByte(b);
        }
        if (state_ == DeviceState::Application && p_.keypadChallenge.enabled &&
            sameRate(hostBaud, p_.keypadChallenge.baud))
            challengeByte(b);
    }
    // State is checked again after each listener, because any of them may have taken the device
    // out of its application.
    if (state_ != DeviceState::Application) return;
    startSequenceByte(b, hostBaud, hostParity);
    if (state_ != DeviceState::Application) return;
    if (cardListensAt(hostBaud, hostParity)) cardByte(b);
    if (state_ != DeviceState::Application) return;
    if (p_.panel.enabled && sameParity(hostParity, 'N') && sameRate(hostBaud, p_.panel.baud)) panelByte(b);
}

}  // namespace isp::devsim
