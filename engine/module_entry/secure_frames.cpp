#include "engine/module_entry/secure_frames.h"

#include <algorithm>
#include <deque>

#include "components/aes_cipher.h"
#include "link/link.h"

namespace isp {
namespace {

constexpr uint8_t kSync = 0xFF;
constexpr size_t kSyncCount = 4;
constexpr size_t kPrefix = 4;        // random bytes before the text
constexpr size_t kCrcSize = 4;
constexpr size_t kMinRequestBody = 12;  // prefix + text + padding, before the CRC
constexpr uint32_t kReplyWaitMs = 1400;
constexpr size_t kMaxReplyText = 255;

void PutCrc(Bytes& out, uint32_t crc) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(crc >> shift));
}

// The CRC over the two length bytes and the body.
uint32_t FrameCrc(uint8_t hi, uint8_t lo, std::span<const uint8_t> body) {
    Bytes covered{hi, lo};
    covered.insert(covered.end(), body.begin(), body.end());
    return SecureCrc32(covered);
}

// Enciphered bytes that follow the length bytes of a reply: the device pads the prefix, text and
// padding to at least 18 bytes, so there are 6 bytes more than a request carries, 22 at least.
size_t ReplyBodySize(size_t length) { return length < 8 ? 22 : length + 14; }

// Reads one reply frame byte by byte: the sync bytes, the two length bytes, the enciphered body
// and its CRC. A frame that fails (a length too long, a wrong CRC) is read again from the byte
// after its length high byte, since a real header may start inside it (e.g. after a reply that
// lost bytes on the line).
class ReplyReader {
public:
    explicit ReplyReader(const std::array<uint8_t, 16>& key) : key_(key) {
        raw_.reserve(2 + kMaxReplyText + 14);
    }

    // The next byte to judge: one read again, else none (the caller reads the line).
    bool takeAgain(uint8_t& b) {
        if (again_.empty()) return false;
        b = again_.front();
        again_.pop_front();
        return true;
    }

    // Takes one byte; true when it completed a valid frame (its text is then in text).
    bool take(uint8_t b, Bytes& text) {
        switch (stage_) {
        case Stage::Sync:
            syncSeen_ = b == kSync ? syncSeen_ + 1 : 0;
            if (syncSeen_ == kSyncCount) stage_ = Stage::LengthHigh;
            return false;
        case Stage::LengthHigh:
            if (b == kSync) return false;  // a longer run of sync bytes: the last four are the header
            hi_ = b;
            raw_.push_back(b);
            stage_ = Stage::LengthLow;
            return false;
        case Stage::LengthLow:
            takeLengthLow(b);
            return false;
        case Stage::Body:
            raw_.push_back(b);
            return raw_.size() == 2 + bodySize_ && takeFrame(text);
        }
        return false;
    }

private:
    enum class Stage { Sync, LengthHigh, LengthLow, Body };

    void takeLengthLow(uint8_t b) {
        lo_ = b;
        raw_.push_back(b);
        length_ = (static_cast<size_t>(hi_ & 0x7F) << 8) | lo_;
        if (length_ > kMaxReplyText) {
            resync();
            return;
        }
        bodySize_ = ReplyBodySize(length_);
        stage_ = Stage::Body;
    }

    // The body is complete: deciphered and checked.
    bool takeFrame(Bytes& text) {
        Bytes body(raw_.begin() + 2, raw_.end());
        DecipherText(body, key_);
        const auto covered = std::span<const uint8_t>(body).first(bodySize_ - kCrcSize);
        uint32_t sent = 0;
        for (size_t i = bodySize_ - kCrcSize; i < bodySize_; ++i) sent = (sent << 8) | body[i];
        if (FrameCrc(hi_, lo_, covered) == sent) {
            text.assign(body.begin() + kPrefix, body.begin() + static_cast<ptrdiff_t>(kPrefix + length_));
            return true;
        }
        resync();
        return false;
    }

    // Read everything after the length high byte again: no header can start earlier, since the
    // high byte was not a sync byte.
    void resync() {
        again_.insert(again_.begin(), raw_.begin() + 1, raw_.end());
        raw_.clear();
        stage_ = Stage::Sync;
        syncSeen_ = 0;
    }

    const std::array<uint8_t, 16>& key_;
    std::deque<uint8_t> again_;
    Stage stage_ = Stage::Sync;
    size_t syncSeen_ = 0;
    uint8_t hi_ = 0, lo_ = 0;
    size_t length_ = 0, bodySize_ = 0;
    Bytes raw_;  // as received after the sync bytes: length bytes and enciphered body
};

}  // namespace

size_t SecureRandomCount(size_t textLength) {
    const size_t body = std::max(kMinRequestBody, kPrefix + textLength);
    return body - textLength;
}

uint32_t SecureCrc32(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= static_cast<uint32_t>(b) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

Bytes SecureFrame(std::span<const uint8_t> text, std::span<const uint8_t> randomBytes,
                  const std::array<uint8_t, 16>& key) {
    const size_t length = text.size();
    const uint8_t hi = static_cast<uint8_t>((length >> 8) + 0x80);  // bit 7 marks the length
    const uint8_t lo = static_cast<uint8_t>(length);
    const size_t randomCount = SecureRandomCount(length);
    auto random = [&](size_t i) { return i < randomBytes.size() ? randomBytes[i] : uint8_t{0}; };

    Bytes body;
    body.reserve(randomCount + length + kCrcSize);
    for (size_t i = 0; i < kPrefix; ++i) body.push_back(random(i));
    body.insert(body.end(), text.begin(), text.end());
    for (size_t i = kPrefix; i < randomCount; ++i) body.push_back(random(i));
    PutCrc(body, FrameCrc(hi, lo, body));
    EncipherText(body, key);

    Bytes frame(kSyncCount, kSync);
    frame.push_back(hi);
    frame.push_back(lo);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

void SendSecure(LinkContext& ctx, const Bytes& text) {
    Bytes random(SecureRandomCount(text.size()));
    ctx.p.random.secureBytes(random.data(), static_cast<unsigned>(random.size()));
    LinkSend(ctx, SecureFrame(text, random, ctx.settings.secureFrameKey));
}

Bytes ReceiveSecure(LinkContext& ctx) {
    ctx.link.countdown = kReplyWaitMs;
    ReplyReader reader(ctx.settings.secureFrameKey);
    Bytes text;
    uint8_t b = 0;
    while (reader.takeAgain(b) || WaitByte(ctx, b))
        if (reader.take(b, text)) return text;
    return {};
}

}  // namespace isp
