/*
 * Seals and opens the secure messages. A message is four FF bytes, then two length bytes with the
 * top bit of the first set, then the body: four filler bytes, the text, more filler up to the body
 * length, and a big-endian CRC-32 over the length bytes and body. The body and CRC are enciphered
 * together by BlockCipher. SecureMessageReader takes a message in byte by byte and reports when
 * its lead-in, length and body bytes are complete; openSecureBody then deciphers the collected
 * bytes, checks the CRC and returns the text.
 */
#include "tools/devsim/modules/secure_frames.h"

#include <algorithm>

namespace isp::devsim {
namespace {
constexpr size_t kMaxText = 255;  // a longer length field is not a message of ours
}  // namespace

uint32_t crc32Msb(const uint8_t* data, size_t n, uint32_t crc) {
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        // This is an MSB-first CRC-32 with polynomial 04C11DB7 and no final XOR. The caller passes
        // the start value, and both sealing and opening chain it from the two length bytes.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

std::vector<uint8_t> sealSecureMessage(const std::vector<uint8_t>& text, const SecureKey& key, size_t bodyLength,
                                       const std::vector<uint8_t>& filler) {
    // The high length byte carries the top bit as a marker, so the text length fits in 15 bits.
    const uint8_t hi = static_cast<uint8_t>(0x80 | ((text.size() >> 8) & 0x7F));
    const uint8_t lo = static_cast<uint8_t>(text.size() & 0xFF);
    size_t next = 0;
    // Filler runs out into zero bytes when the caller gives too few.
    auto fill = [&] { return next < filler.size() ? filler[next++] : uint8_t{0}; };
    std::vector<uint8_t> body;
    for (int i = 0; i < 4; ++i) body.push_back(fill());
    body.insert(body.end(), text.begin(), text.end());
    while (body.size() < bodyLength) body.push_back(fill());
    const uint8_t lens[2] = {hi, lo};
    const uint32_t crc = crc32Msb(body.data(), body.size(), crc32Msb(lens, 2));
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(crc >> shift));
    BlockCipher(key.data(), key.size()).encipherText(body);
    // Four FF lead-in bytes precede the two length bytes and the enciphered body.
    std::vector<uint8_t> out(6 + body.size(), 0xFF);
    out[4] = hi;
    out[5] = lo;
    std::copy(body.begin(), body.end(), out.begin() + 6);
    return out;
}

std::optional<std::vector<uint8_t>> openSecureBody(uint8_t lenHi, uint8_t lenLo, std::vector<uint8_t> sealed,
                                                   size_t len, const SecureKey& key) {
    // At least the four filler bytes, the text and the four CRC bytes must be present.
    if (sealed.size() < len + 8) return std::nullopt;
    BlockCipher(key.data(), key.size()).decipherText(sealed);
    const size_t body = sealed.size() - 4;
    const uint8_t lens[2] = {lenHi, lenLo};
    const uint32_t crc = crc32Msb(sealed.data(), body, crc32Msb(lens, 2));
    const uint32_t stored = uint32_t(sealed[body]) << 24 | uint32_t(sealed[body + 1]) << 16 |
                            uint32_t(sealed[body + 2]) << 8 | sealed[body + 3];
    if (crc != stored) return std::nullopt;
    return std::vector<uint8_t>(sealed.begin() + 4, sealed.begin() + 4 + static_cast<std::ptrdiff_t>(len));
}

bool SecureMessageReader::push(uint8_t b) {
    switch (stage_) {
    case Stage::Header:
        if (b == 0xFF) {
            ++ffRun_;
        } else if (ffRun_ >= 4 && (b & 0x80)) {
            hi_ = b;
            stage_ = Stage::LengthLow;
        } else {
            ffRun_ = 0;
        }
        return false;
    case Stage::LengthLow:
        lo_ = b;
        len_ = size_t(hi_ & 0x7F) << 8 | lo_;
        if (len_ > kMaxText) {
            reset();
            // A rejected FF low byte counts as the start of a new run.
            if (b == 0xFF) ffRun_ = 1;
            return false;
        }
        want_ = bodyLength_(len_) + 4;
        body_.clear();
        stage_ = Stage::Body;
        return false;
    case Stage::Body:
        body_.push_back(b);
        if (body_.size() < want_) return false;
        stage_ = Stage::Header;
        ffRun_ = 0;
        return true;
    }
    return false;
}

void SecureMessageReader::reset() {
    stage_ = Stage::Header;
    ffRun_ = 0;
    body_.clear();
}

}  // namespace isp::devsim
