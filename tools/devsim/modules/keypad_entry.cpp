// Keypads and USB-serial modules: the ready text sent without being asked, the "ISP" challenge
// that a keypad's service function raises and the keyed response it accepts, and the adapter that
// goes away and comes back when the module enters its ISP mode.
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {
namespace {
constexpr uint32_t kReturnBaud = 115200;
constexpr int kKeyPasses = 9;
}  // namespace

void DeviceModel::enterIspUnasked(uint32_t baud, uint64_t delayUs) {
    enterIspAt(baud, 0, false);
    // No "?" prompt: the module announces itself with its ready text once the host listens.
    promptActive_ = false;
    readyUnasked_ = true;
    // Raising epoch_ makes every callback scheduled under an older epoch return at once, since
    // each one compares its e with epoch_.
    const uint64_t e = ++epoch_;
    // The host's listening is checked here at no parity; if the host does not listen, this entry
    // never schedules a ready text.
    if (hostListensAt(baud, 'N'))
        t_.schedule(delayFromNow(delayUs), [this, e] { readyUnasked(e, p_.promptRepeats); });
}

// Repeated like the prompt until the host sends its first byte.
void DeviceModel::readyUnasked(uint64_t e, uint32_t left) {
    // Each repeat checks again that its entry is current, the device is in ISP and the host still
    // listens at the current rate.
    if (e != epoch_ || state_ != DeviceState::Isp || !readyUnasked_ || !hostListensAt(baud_, 'N') || left == 0)
        return;
    const std::string text = p_.effectiveReadyText();
    note("READY unasked " + text);
    const std::string out = text + p_.readySuffix;
    reply(Bytes(out.begin(), out.end()), t_.nowUs());
    // Repeats stop after promptRepeats sends, or after one send when promptRepeatMs is 0; a count
    // of 0 sends nothing.
    if (left > 1 && p_.promptRepeatMs)
        t_.schedule(uint64_t(p_.promptRepeatMs) * 1000, [this, e, left] { readyUnasked(e, left - 1); });
}

void DeviceModel::startChallenge() {
    challengeRunning_ = true;
    challengeWindow_.clear();
    const uint64_t e = ++epoch_;
    t_.schedule(delayFromNow(uint64_t(p_.promptDelayMs) * 1000), [this, e] { challengeTick(e); });
}

void DeviceModel::challengeTick(uint64_t e) {
    if (e != epoch_ || state_ != DeviceState::Application || !challengeRunning_) return;
    // The challenge is sent only while the host listens at the challenge rate, but the ticks go on
    // either way while repeatMs is not 0.
    if (hostListensAt(p_.keypadChallenge.baud, 'N')) {
        Bytes c{'I', 'S', 'P'};
        c.insert(c.end(), p_.keypadChallenge.body.begin(), p_.keypadChallenge.body.end());
        c.push_back('\r');
        ++c_.challenges;
        note("CHALLENGE " + hexBytes(c));
        reply(c, t_.nowUs());
    }
    if (p_.keypadChallenge.repeatMs)
        t_.schedule(uint64_t(p_.keypadChallenge.repeatMs) * 1000, [this, e] { challengeTick(e); });
}

// What the keypad accepts: "isp", the challenge's 8 bytes keyed, CR; in module frames when the
// keypad has a frame prefix.
DeviceModel::Bytes DeviceModel::expectedChallengeResponse() const {
    const KeypadChallengeProfile& k = p_.keypadChallenge;
    Bytes r{'i', 's', 'p'};
    r.insert(r.end(), k.body.begin(), k.body.end());
    r.push_back('\r');
    uint8_t key = k.keyStart;
    // Nine passes go over the body bytes only, leaving "isp" and CR as they are. Each byte has its
    // nibbles swapped and the key added, and the next key is that byte's complement plus
    // keyAddend, carried from pass to pass. Example: 0x12 with key 5 becomes 0x21 + 5 = 0x26, and
    // the next key is 0xD9 + keyAddend.
    for (int pass = 0; pass < kKeyPasses; ++pass) {
        for (size_t i = 3; i < 3 + k.body.size(); ++i) {
            const uint8_t swapped = static_cast<uint8_t>((r[i] >> 4) | (r[i] << 4));
            r[i] = static_cast<uint8_t>(swapped + key);
            key = static_cast<uint8_t>(~r[i] + k.keyAddend);
        }
    }
    if (k.framePrefix.empty()) return r;
    Bytes frames;
    // Each byte goes out as the prefix, then the byte, then 112 + byte modulo 256; 0x10 gives
    // 0x80.
    for (uint8_t x : r) {
        frames.insert(frames.end(), k.framePrefix.begin(), k.framePrefix.end());
        frames.push_back(x);
        frames.push_back(static_cast<uint8_t>(112 + x));
    }
    return frames;
}

void DeviceModel::challengeByte(uint8_t b) {
    if (!challengeRunning_) return;
    // The window keeps only the last want.size() bytes and must equal the response exactly.
    const Bytes want = expectedChallengeResponse();
    challengeWindow_.push_back(b);
    if (challengeWindow_.size() > want.size())
        challengeWindow_.erase(challengeWindow_.begin(), challengeWindow_.end() - static_cast<std::ptrdiff_t>(want.size()));
    if (challengeWindow_ != want) return;
    challengeRunning_ = false;
    challengeWindow_.clear();
    ++c_.entries;
    note("CHALLENGE answered");
    startHandshake(uint64_t(p_.handshake.delayMs) * 1000);
}

void DeviceModel::unwrappedByte(uint8_t b) {
    if (state_ == DeviceState::Handshake) handshakeByte(b);
    else if (state_ == DeviceState::Isp) ispByte(b);
}

void DeviceModel::linkByte(uint8_t b) {
    if (!p_.wrapped) {
        unwrappedByte(b);
        return;
    }
    constexpr size_t kHead = 4, kMaxLength = 512;
    wrapBuf_.push_back(b);
    // A frame starts with 51 5A; anything else before it is dropped.
    while (!wrapBuf_.empty() && (wrapBuf_[0] != 0x51 || (wrapBuf_.size() > 1 && wrapBuf_[1] != 0x5A)))
        wrapBuf_.erase(wrapBuf_.begin());
    if (wrapBuf_.size() < kHead) return;
    // This is the big-endian count of the bytes after the header: one leading byte that is not
    // passed on, the body, and two check bytes, so it is at least 3. Example: length 5 puts the
    // check at offsets 7 and 8 and the body at offsets 5 and 6.
    const size_t length = size_t(wrapBuf_[2]) << 8 | wrapBuf_[3];
    if (length < 3 || length > kMaxLength) {
        note("BADWRAP length");
        wrapBuf_.clear();
        return;
    }
    if (wrapBuf_.size() < kHead + length) return;
    uint16_t v = 0;
    // The check adds each byte, from the leading one through the body, to a 16-bit value and
    // rotates the value left by one after each byte, then complements it; the check is stored high
    // byte first.
    for (size_t i = kHead; i < kHead + length - 2; ++i) {
        v = static_cast<uint16_t>(v + wrapBuf_[i]);
        v = static_cast<uint16_t>(v << 1 | v >> 15);
    }
    v = static_cast<uint16_t>(~v);
    const uint16_t got = static_cast<uint16_t>(wrapBuf_[kHead + length - 2] << 8 | wrapBuf_[kHead + length - 1]);
    const Bytes body(wrapBuf_.begin() + kHead + 1, wrapBuf_.begin() + static_cast<std::ptrdiff_t>(kHead + length - 2));
    wrapBuf_.clear();
    if (got != v) {
        ++c_.badFrames;
        note("BADWRAP check");
        return;
    }
    // The body bytes go one at a time to the handshake or ISP handler.
    for (uint8_t x : body) unwrappedByte(x);
}

void DeviceModel::reenumerate() {
    ++c_.reenumerations;
    const uint64_t e = ++epoch_;
    promptActive_ = false;
    t_.schedule(delayFromNow(uint64_t(p_.reenumeration.goneAfterMs) * 1000), [this, e] {
        if (e != epoch_) return;
        note("UNPLUGGED");
        // The host side is marked closed before the port goes away.
        hostOpen_ = false;
        t_.unplug();
        // With backAfterMs 0 the module stays unplugged.
        if (p_.reenumeration.backAfterMs == 0) return;
        t_.schedule(delayFromNow(uint64_t(p_.reenumeration.backAfterMs) * 1000), [this, e] {
            if (e != epoch_) return;
            note("PLUGGED");
            t_.plug();
            // The module returns at 115200 with the unasked ready text instead of a prompt.
            enterIspUnasked(kReturnBaud, uint64_t(p_.promptDelayMs) * 1000);
        });
    });
}

}  // namespace isp::devsim
