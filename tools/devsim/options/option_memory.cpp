// The option registers' commands: read, lift, write of the option areas; the lock bytes; the six
// locks; the protection state and its key. A write that the part only takes at a reset (an option
// area written from a state above its first byte, the six locks) leaves the ISP mode.
#include "tools/devsim/options/option_memory.h"

#include <algorithm>
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/isp_module/command_table.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {

const OptionMemory& optionMemoryOf(int kind) {
    static const OptionMemory none{};
    static const OptionMemory paired{OptionForm::Paired, {}};
    static const OptionMemory plain{OptionForm::Plain, {}};
    static const OptionMemory locksA{OptionForm::LockBytes, {0x01, 0xF8, 0xF8}};
    static const OptionMemory locksB{OptionForm::LockBytes, {0x01, 0xF8, 0xFC}};
    static const OptionMemory six{OptionForm::SixLocks, {0xD9, 0x02, 0xFF, 0xFF, 0xFF, 0xFC}};
    static const OptionMemory key{OptionForm::OptionKey, {}};
    switch (kind) {
        case 17: case 18: case 19: case 20: case 21: case 22: case 25: return paired;
        case 23: case 24: return plain;
        case 2: return locksA;
        case 10: return locksB;
        case 9: case 11: return six;
        case 13: case 14: case 15: return key;
        default: return none;
    }
}

namespace {
constexpr uint8_t kClosed = 0x00;  // the option-key kinds' answer while protected
}  // namespace

void DeviceModel::initOptions() {
    const OptionMemory& m = optionMemoryOf(k_.kind);
    switch (m.form) {
        case OptionForm::Paired:
        case OptionForm::Plain: {
            // The bytes just after the identification block of the preloaded image.
            const size_t at = size_t(k_.imageLength) - 7;
            optBytes_.assign(7, 0xFF);
            if (at + 7 <= mem_.size()) std::copy_n(mem_.begin() + static_cast<long>(at), 7, optBytes_.begin());
            optProtection_ = m.form == OptionForm::Paired ? kOpenPaired : kOpenPlain;
            break;
        }
        case OptionForm::LockBytes:
        case OptionForm::SixLocks: optBytes_ = m.factory; break;
        case OptionForm::OptionKey: optProtection_ = kOpenPaired; break;
        case OptionForm::None: break;
    }
    if (!p_.options.bytes.empty()) {
        optBytes_ = p_.options.bytes;
        optBytes_.resize(m.form == OptionForm::SixLocks ? 6 : m.form == OptionForm::LockBytes ? 3 : 7, 0xFF);
    }
    if (p_.options.protection) optProtection_ = *p_.options.protection;
}

bool DeviceModel::hasOptionArea() const {
    const OptionForm f = optionMemoryOf(k_.kind).form;
    return f == OptionForm::Paired || f == OptionForm::Plain;
}
bool DeviceModel::hasLockBytes() const { return optionMemoryOf(k_.kind).form == OptionForm::LockBytes; }
bool DeviceModel::hasSixLocks() const { return optionMemoryOf(k_.kind).form == OptionForm::SixLocks; }
bool DeviceModel::hasOptionKey() const { return optionMemoryOf(k_.kind).form == OptionForm::OptionKey; }

void DeviceModel::cmdOptionPrepare(const CommandRow&, const Bytes& p) {
    note("OPTION PREPARE " + hexBytes(p));
    reply({kAck}, replyTime());
}

void DeviceModel::cmdOptionRead(const CommandRow&, const Bytes&) {
    const bool paired = optionMemoryOf(k_.kind).form == OptionForm::Paired;
    Bytes r{optProtection_};
    for (uint8_t b : optBytes_) {
        r.push_back(b);
        if (paired) r.push_back(static_cast<uint8_t>(~b));
    }
    uint8_t h = 0x9B, l = 0x45;
    for (uint8_t b : r) identStep(h, l, b);
    r.push_back(h);
    r.push_back(l);
    note("OPTION READ " + hexBytes(r));
    reply(r, replyTime());
}

void DeviceModel::cmdOptionLift(const CommandRow&, const Bytes&) {
    const bool paired = optionMemoryOf(k_.kind).form == OptionForm::Paired;
    ++c_.protectionLifts;
    if (!p_.options.stuck) {
        // Opening the part clears its option bytes.
        optProtection_ = paired ? kOpenPaired : kOpenPlain;
        std::fill(optBytes_.begin(), optBytes_.end(), 0xFF);
    }
    note(std::string("OPTION LIFT") + (p_.options.stuck ? " (stuck)" : ""));
    reply({kAck}, replyTime(20000));
}

void DeviceModel::cmdOptionWrite(const CommandRow&, const Bytes& p) {
    const bool paired = optionMemoryOf(k_.kind).form == OptionForm::Paired;
    const size_t want = paired ? 15 : 8;
    if (p.size() != want) {
        note("OPTION WRITE bad length " + std::to_string(p.size()));
        reply({kNak}, replyTime());
        return;
    }
    Bytes values;
    for (size_t k = 0; k < 7; ++k) {
        const uint8_t v = p[1 + (paired ? 2 * k : k)];
        if (paired && p[2 + 2 * k] != static_cast<uint8_t>(~v)) {
            note("OPTION WRITE bad complement");
            reply({kNak}, replyTime());
            return;
        }
        values.push_back(v);
    }
    ++c_.optionWrites;
    // A part left in a state above the new first option byte resets into its application: it
    // has to be brought into ISP mode again.
    const bool resets = !p_.options.stuck && optProtection_ > values[0];
    if (!p_.options.stuck) optBytes_ = values;
    note("OPTION WRITE " + hexBytes(values) + (p_.options.stuck ? " (stuck)" : "") + (resets ? " reset" : ""));
    reply({kAck}, replyTime(10000));
    if (resets) leaveIsp();
}

void DeviceModel::cmdLockRead(const CommandRow&, const Bytes& p) {
    Bytes r = optBytes_;
    if (p[0] == 0xB1 && r.size() == 3) r.erase(r.begin() + 1);
    note("LOCK READ " + hexBytes(r));
    reply(r, replyTime());
}

void DeviceModel::cmdLockWrite(const CommandRow&, const Bytes& p) {
    const size_t index = p[0] == 0xA1 || p[0] == 0xB2 ? 0 : p[0] == 0xA2 ? 1 : 2;
    const std::vector<uint8_t>& set = optionMemoryOf(k_.kind).factory;
    ++c_.optionWrites;
    if (!p_.options.stuck && index < optBytes_.size() && index < set.size()) optBytes_[index] = set[index];
    note("LOCK WRITE " + std::to_string(index + 1) + (p_.options.stuck ? " (stuck)" : ""));
    reply({kAck}, replyTime(10000));
}

void DeviceModel::cmdSixLockRead(const CommandRow&, const Bytes&) {
    note("LOCKS READ " + hexBytes(optBytes_));
    reply(optBytes_, replyTime());
}

void DeviceModel::cmdSixLockWrite(const CommandRow&, const Bytes& p) {
    static const uint8_t keys[16] = {0x45, 0x67, 0x01, 0x23, 0xCD, 0xEF, 0x89, 0xAB,
                                     0x45, 0x67, 0x01, 0x23, 0xCD, 0xEF, 0x89, 0xAB};
    const bool keyed = std::equal(std::begin(keys), std::end(keys), p.begin() + 1);
    ++c_.optionWrites;
    // The new value takes effect at the next power-on; the read gives it from now on.
    if (keyed && !p_.options.stuck) optBytes_ = optionMemoryOf(k_.kind).factory;
    note(std::string("LOCKS WRITE") + (keyed ? "" : " bad keys") + (p_.options.stuck ? " (stuck)" : ""));
    // The new locks need a power cycle: the part stops until it gets one.
    if (keyed && !p_.options.stuck) leaveIsp();
}

void DeviceModel::cmdProtectionState(const CommandRow&, const Bytes&) {
    const bool open = optProtection_ == kOpenPaired;
    note(std::string("PROTECTION ") + (open ? "open" : "closed"));
    reply({open ? kAck : kClosed}, replyTime());
}

void DeviceModel::cmdOptionKey(const CommandRow&, const Bytes&) {
    ++c_.protectionLifts;
    if (!p_.options.stuck) optProtection_ = kOpenPaired;
    note(std::string("OPTION KEY") + (p_.options.stuck ? " (stuck)" : ""));
    reply({kAck}, replyTime(20000));
}

}  // namespace isp::devsim
