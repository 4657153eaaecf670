// How the running application is brought into its ISP mode: the entry string (with the wake-up
// bytes before it and the word or mode byte after it, where the device wants them) at one of the
// entry rates, or, for a device that enters on power-on, the host opening the port (a module with
// a handshake then starts it instead of prompting).
#include <algorithm>
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {

void DeviceModel::entryStringByte(uint8_t b) {
    if (p_.entryString.empty()) return;
    Bytes seq = p_.entryString;
    if (p_.entryWord >= 0) {
        seq.push_back(static_cast<uint8_t>(p_.entryWord & 0xFF));
        seq.push_back(static_cast<uint8_t>((p_.entryWord >> 8) & 0xFF));
    } else if (p_.entryModeByte >= 0) {
        seq.push_back(static_cast<uint8_t>(p_.entryModeByte));
    }
    if (p_.entryCheckByte && seq.size() > 1) {
        // The check runs over the bytes from the last down to the second.
        uint8_t check = 89;
        for (size_t i = seq.size() - 1; i >= 1; --i)
            check = static_cast<uint8_t>(static_cast<uint8_t>(check << 1 | check >> 7) + 13 + seq[i]);
        seq.push_back(check);
    }
    window_.push_back(b);
    size_t keep = seq.size() + 8;
    if (window_.size() > keep) window_.erase(window_.begin(), window_.end() - static_cast<std::ptrdiff_t>(keep));
    if (!endsWith(window_, seq.data(), seq.size())) return;
    if (p_.requireWakeup) {
        if (window_.size() < keep) return;
        if (!std::all_of(window_.begin(), window_.begin() + 8, [](uint8_t x) { return x == 0xFF; })) return;
    }
    ++c_.entries;
    note("ENTRY " + std::to_string(baud_));
    window_.clear();
    enterIsp(uint64_t(p_.promptDelayMs) * 1000);
}

void DeviceModel::entryQuestionByte(uint8_t b) {
    if (p_.entryQuestion.empty()) return;
    questionWindow_.push_back(b);
    if (questionWindow_.size() > p_.entryQuestion.size())
        questionWindow_.erase(questionWindow_.begin());
    if (questionWindow_ != p_.entryQuestion) return;
    questionWindow_.clear();
    note("QUESTION " + std::to_string(baud_));
    reply(p_.entryAnswer, replyTime());
}

void DeviceModel::schedulePowerOnEntry() {
    uint64_t e = ++epoch_;
    t_.schedule(delayFromNow(uint64_t(p_.powerCycleDelayMs) * 1000), [this, e] {
        if (e != epoch_ || state_ != DeviceState::Application) return;
        note("POWER-ON");
        powerOnEntry(0);
    });
}

void DeviceModel::powerOnEntry(uint64_t delayUs) {
    if (p_.handshake.baud) startHandshake(delayUs);
    else enterIsp(delayUs);
}

}  // namespace isp::devsim
