#pragma once
// Secure messages of the panels, as the panel reads and writes them:
//
//   FF FF FF FF, length high byte | 0x80, length low byte, sealed body
//
// The sealed body is the block cipher's text mode over: four filler bytes, the text, filler bytes
// up to the body length, then the CRC-32 (polynomial 0x04C11DB7, most significant bit first, start
// 0xFFFFFFFF, no final inversion) of the two length bytes and that body, most significant byte first.
// The tool pads its requests to at least 12 bytes before the CRC; the panel puts six filler bytes
// after the text of a reply and sends at least 18.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/devsim/modules/block_cipher.h"

namespace isp::devsim {

using SecureKey = std::array<uint8_t, 16>;

uint32_t crc32Msb(const uint8_t* data, size_t n, uint32_t crc = 0xFFFFFFFFu);

// Body bytes before the CRC for a text of `len` bytes.
inline size_t requestBodyLength(size_t len) { return len + 4 < 12 ? 12 : len + 4; }
inline size_t replyBodyLength(size_t len) { return len + 10 < 18 ? 18 : len + 10; }

// The whole message for `text` with a body of `bodyLength` bytes before the CRC. `filler` holds the
// filler bytes in order (the four in front of the text, then the padding): bodyLength - text size.
std::vector<uint8_t> sealSecureMessage(const std::vector<uint8_t>& text, const SecureKey& key, size_t bodyLength,
                                       const std::vector<uint8_t>& filler);

// Deciphers a sealed body and checks its CRC; the text (length `len`) when it holds.
std::optional<std::vector<uint8_t>> openSecureBody(uint8_t lenHi, uint8_t lenLo, std::vector<uint8_t> sealed,
                                                   size_t len, const SecureKey& key);

// Picks secure messages out of the byte stream: a run of at least four FF, the two length bytes
// (bit 7 of the high byte set), then the sealed body, whose size the body-length rule gives.
class SecureMessageReader {
public:
    explicit SecureMessageReader(size_t (*bodyLength)(size_t)) : bodyLength_(bodyLength) {}
    // True when a whole message is in: sealed(), lenHi(), lenLo(), length().
    bool push(uint8_t b);
    void reset();

    const std::vector<uint8_t>& sealed() const { return body_; }
    uint8_t lenHi() const { return hi_; }
    uint8_t lenLo() const { return lo_; }
    size_t length() const { return len_; }

private:
    enum class Stage { Header, LengthLow, Body };
    size_t (*bodyLength_)(size_t);
    Stage stage_ = Stage::Header;
    int ffRun_ = 0;
    uint8_t hi_ = 0, lo_ = 0;
    size_t len_ = 0, want_ = 0;
    std::vector<uint8_t> body_;
};

}  // namespace isp::devsim
