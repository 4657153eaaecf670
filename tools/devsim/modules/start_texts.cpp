// Start sequences of attached modules, each heard at one line setting only: the start text with
// its start word (high byte first), the fixed-word text (word F3 FF at 57600 bd) and the module
// string. After the sequence the module prompts, or starts its handshake.
#include <algorithm>
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {
namespace {
// Fixed-word sequences are heard only at this rate, and the module prompts at the same rate with
// parity N.
constexpr uint32_t kFixedWordBaud = 57600;
// Held as 0xFFF3 but appended low byte first, the opposite order to the start text's word.
constexpr uint16_t kFixedWord = 0xFFF3;
// The count of 0xFF bytes that must come right before a sequence when the profile requires a
// wake-up; the window also keeps this many extra bytes of history.
constexpr size_t kWakeup = 8;
}  // namespace

// Entries are built in a fixed order (start text, fixed word, module string, then each trigger).
// startSequenceByte acts on the first entry that matches, so this order is also the match
// priority.
std::vector<DeviceModel::StartSequence> DeviceModel::startSequences(const DeviceProfile& p) {
    std::vector<StartSequence> out;
    if (!p.startText.text.empty()) {
        Bytes b = p.startText.text;
        // The start word goes high byte first: word 0x1234 appends 12 34.
        b.push_back(static_cast<uint8_t>(p.startText.word >> 8));
        b.push_back(static_cast<uint8_t>(p.startText.word & 0xFF));
        out.push_back({b, p.startText.baud, p.startText.parity, AfterStart::PromptWhenHostThere, p.startText.baud,
                       "START-TEXT"});
    }
    if (!p.fixedWordText.empty()) {
        Bytes b = p.fixedWordText;
        b.push_back(static_cast<uint8_t>(kFixedWord & 0xFF));
        b.push_back(static_cast<uint8_t>(kFixedWord >> 8));
        out.push_back({b, kFixedWordBaud, 'N', AfterStart::PromptWhenHostThere, kFixedWordBaud, "FIXED-WORD"});
    }
    if (!p.moduleString.text.empty()) {
        // The module string leads into the handshake only when it asks for one and the handshake
        // profile has a non-zero rate; otherwise the module prompts.
        bool handshake = p.moduleString.handshake && p.handshake.baud;
        out.push_back({p.moduleString.text, p.moduleString.baud, 'N',
                       handshake ? AfterStart::Handshake : AfterStart::Prompt, p.moduleString.baud,
                       "MODULE-STRING"});
    }
    for (const TriggerProfile& t : p.triggers) {
        AfterStart then = AfterStart::Prompt;
        switch (t.then) {
        case TriggerThen::Prompt: then = AfterStart::Prompt; break;
        case TriggerThen::PromptWhenHostThere: then = AfterStart::PromptWhenHostThere; break;
        case TriggerThen::Handshake: then = AfterStart::Handshake; break;
        case TriggerThen::ReadyUnasked: then = AfterStart::ReadyUnasked; break;
        case TriggerThen::Reenumerate: then = AfterStart::Reenumerate; break;
        }
        // A thenBaud of 0 falls back to the trigger's own rate. The name carries the byte count,
        // so a five-byte trigger logs as "TRIGGER 5".
        out.push_back({t.bytes, t.baud, 'N', then, t.thenBaud ? t.thenBaud : t.baud,
                       "TRIGGER " + std::to_string(t.bytes.size())});
    }
    return out;
}

void DeviceModel::startSequenceByte(uint8_t b, uint32_t hostBaud, char hostParity) {
    if (starts_.empty()) return;
    // A change of host rate or parity empties the window, so bytes heard at different line
    // settings never join into one match.
    if (hostBaud != startWindowBaud_ || hostParity != startWindowParity_) {
        startWindow_.clear();
        startWindowBaud_ = hostBaud;
        startWindowParity_ = hostParity;
    }
    startWindow_.push_back(b);
    size_t keep = 0;
    // The window keeps the longest sequence plus the wake-up run. With a longest sequence of 10
    // bytes it holds 18, enough to check the eight 0xFF before that sequence.
    for (const StartSequence& s : starts_) keep = std::max(keep, s.bytes.size() + kWakeup);
    if (startWindow_.size() > keep)
        startWindow_.erase(startWindow_.begin(), startWindow_.end() - static_cast<std::ptrdiff_t>(keep));

    for (const StartSequence& s : starts_) {
        if (!sameParity(hostParity, s.parity) || !sameRate(hostBaud, s.baud)) continue;
        if (!endsWith(startWindow_, s.bytes.data(), s.bytes.size())) continue;
        // A window too short to hold the wake-up run fails. Otherwise the eight bytes just before
        // the sequence must all be 0xFF.
        if (p_.requireWakeup) {
            if (startWindow_.size() < s.bytes.size() + kWakeup) continue;
            auto from = startWindow_.end() - static_cast<std::ptrdiff_t>(s.bytes.size() + kWakeup);
            if (!std::all_of(from, from + kWakeup, [](uint8_t x) { return x == 0xFF; })) continue;
        }
        // Clearing the window stops the same bytes from matching again. Only one sequence acts per
        // byte.
        startWindow_.clear();
        ++c_.entries;
        note(s.name + " " + std::to_string(s.baud) + " " + std::string(1, s.parity));
        // promptDelayMs is turned into microseconds; the handshake uses its own delayMs instead.
        const uint64_t delay = uint64_t(p_.promptDelayMs) * 1000;
        switch (s.then) {
        case AfterStart::Prompt: enterIspAt(s.thenBaud, delay, false); break;
        case AfterStart::PromptWhenHostThere: enterIspAt(s.thenBaud, delay, true); break;
        case AfterStart::Handshake: startHandshake(uint64_t(p_.handshake.delayMs) * 1000); break;
        case AfterStart::ReadyUnasked: enterIspUnasked(s.thenBaud, delay); break;
        case AfterStart::Reenumerate: reenumerate(); break;
        }
        return;
    }
}

}  // namespace isp::devsim
