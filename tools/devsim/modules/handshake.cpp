// The handshake between a module's trigger and its ISP module. The module sends eight "?" (again
// every repeatMs until the host sends a byte). The host's challenge is a command enciphered from
// the state 0x3F3F3F3F: eight bytes ending in "????". The module answers with eight raw bytes, of
// which bytes 5..8 (least significant first) are the new session value; the host's session value
// is its cipher state, so its "????????" command comes enciphered from that value. Then "?" and the
// ISP module, with the cipher running on from there. The fixed form sends one "?" and takes the
// sixteen bytes 00..0F as a command in clear, and leaves the cipher off.
#include <algorithm>
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {
namespace {
constexpr uint32_t kChallengeState = 0x3F3F3F3F;

bool isFixedAnswer(const std::vector<uint8_t>& p) {
    if (p.size() != 16) return false;
    for (size_t i = 0; i < 16; ++i)
        if (p[i] != i) return false;
    return true;
}
}  // namespace

void DeviceModel::startHandshake(uint64_t delayUs) {
    state_ = DeviceState::Handshake;
    baud_ = p_.handshake.baud;
    parity_ = 'N';
    cipherOn_ = false;
    promptActive_ = false;
    promptWaitsForHost_ = false;
    window_.clear();
    parser_.reset();
    hsStage_ = HandshakeStage::Bursts;
    hsHostTalked_ = false;
    note(std::string("HANDSHAKE ") + (p_.handshake.fixed ? "fixed " : "") + std::to_string(baud_));
    const uint64_t e = ++epoch_;
    const uint32_t left = p_.handshake.repeatMs ? std::max<uint32_t>(p_.handshake.repeats, 1) : 1;
    t_.schedule(delayFromNow(delayUs), [this, e, left] { handshakeBurst(e, left); });
}

void DeviceModel::handshakeBurst(uint64_t e, uint32_t left) {
    if (e != epoch_ || state_ != DeviceState::Handshake || hsStage_ != HandshakeStage::Bursts || hsHostTalked_ ||
        left == 0)
        return;
    reply(Bytes(p_.handshake.fixed ? 1 : 8, '?'), t_.nowUs());
    if (left > 1 && p_.handshake.repeatMs)
        t_.schedule(uint64_t(p_.handshake.repeatMs) * 1000, [this, e, left] { handshakeBurst(e, left - 1); });
}

void DeviceModel::handshakeByte(uint8_t b) {
    hsHostTalked_ = true;
    switch (parser_.push(b)) {
    case FrameParser::Step::Pending:
        break;
    case FrameParser::Step::Frame:
        handshakeFrame(parser_.takeBody());
        break;
    case FrameParser::Step::Broken:
        ++c_.badFrames;
        note("BADFRAME");
        break;
    }
}

void DeviceModel::handshakeFrame(const Bytes& body) {
    const uint64_t promptDelay = uint64_t(p_.promptDelayMs) * 1000;
    Bytes payload;
    if (p_.handshake.fixed) {
        if (!openFrame(body, nullptr, payload) || !isFixedAnswer(payload)) {
            ++c_.badFrames;
            note("HANDSHAKE bad answer");
            return;
        }
        ++c_.handshakes;
        note("HANDSHAKE fixed ok");
        enterIspAt(baud_, promptDelay, false);
        return;
    }
    if (hsStage_ == HandshakeStage::Bursts) {
        LinkCipher cs(kChallengeState);
        if (!openFrame(body, &cs, payload) || payload.size() != 8 ||
            !std::all_of(payload.begin() + 4, payload.end(), [](uint8_t x) { return x == '?'; })) {
            ++c_.badFrames;
            note("HANDSHAKE bad challenge");
            return;
        }
        const uint32_t old = uint32_t(payload[1]) | uint32_t(payload[2]) << 8 | uint32_t(payload[3]) << 16;
        note("HANDSHAKE challenge tick=0x" + hex2(payload[0]) + " sv=0x" + hexN(old, 6));
        const auto& r = p_.handshake.reply;
        reply(Bytes(r.begin(), r.end()), replyTime());
        const uint32_t sv = uint32_t(r[4]) | uint32_t(r[5]) << 8 | uint32_t(r[6]) << 16 | uint32_t(r[7]) << 24;
        hsCipher_ = LinkCipher(sv);
        hsStage_ = HandshakeStage::Challenged;
        return;
    }
    LinkCipher cs = hsCipher_;
    if (!openFrame(body, &cs, payload) || payload != Bytes(8, '?')) {
        ++c_.badFrames;
        note("HANDSHAKE bad confirmation");
        return;
    }
    ++c_.handshakes;
    note("HANDSHAKE sv=0x" + hexN(hsCipher_.state(), 8));
    enterIspAt(baud_, promptDelay, false);
    cipherOn_ = true;
    cipher_ = cs;
}

}  // namespace isp::devsim
