#include "engine/modules/secure_frames.h"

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

// Where the reader of a reply stands.
enum class Stage { Sync, LengthHigh, LengthLow, Body };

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
    // Bytes of a failed frame that are read again: a real header may start inside them, e.g. after
    // a reply that lost bytes on the line.
    std::deque<uint8_t> again;
    auto next = [&](uint8_t& b) {
        if (again.empty()) return WaitByte(ctx, b);
        b = again.front();
        again.pop_front();
        return true;
    };

    Stage stage = Stage::Sync;
    size_t syncSeen = 0;
    uint8_t hi = 0, lo = 0;
    size_t length = 0, bodySize = 0;
    Bytes raw;  // as received after the sync bytes: length bytes and enciphered body
    raw.reserve(2 + kMaxReplyText + 14);
    auto resync = [&] {
        // Read everything after the length high byte again: no header can start earlier, since
        // the high byte was not a sync byte.
        again.insert(again.begin(), raw.begin() + 1, raw.end());
        raw.clear();
        stage = Stage::Sync;
        syncSeen = 0;
    };

    uint8_t b = 0;
    while (next(b)) {
        switch (stage) {
        case Stage::Sync:
            syncSeen = b == kSync ? syncSeen + 1 : 0;
            if (syncSeen == kSyncCount) stage = Stage::LengthHigh;
            break;
        case Stage::LengthHigh:
            if (b == kSync) break;  // a longer run of sync bytes: the last four are the header
            hi = b;
            raw.push_back(b);
            stage = Stage::LengthLow;
            break;
        case Stage::LengthLow:
            lo = b;
            raw.push_back(b);
            length = (static_cast<size_t>(hi & 0x7F) << 8) | lo;
            if (length > kMaxReplyText) {
                resync();
                break;
            }
            bodySize = ReplyBodySize(length);
            stage = Stage::Body;
            break;
        case Stage::Body: {
            raw.push_back(b);
            if (raw.size() < 2 + bodySize) break;
            Bytes body(raw.begin() + 2, raw.end());
            DecipherText(body, ctx.settings.secureFrameKey);
            const auto covered = std::span<const uint8_t>(body).first(bodySize - kCrcSize);
            uint32_t sent = 0;
            for (size_t i = bodySize - kCrcSize; i < bodySize; ++i) sent = (sent << 8) | body[i];
            if (FrameCrc(hi, lo, covered) == sent) {
                return Bytes(body.begin() + kPrefix, body.begin() + static_cast<ptrdiff_t>(kPrefix + length));
            }
            resync();
            break;
        }
        }
    }
    return {};
}

}  // namespace isp
