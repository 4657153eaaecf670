#pragma once
// Secure messages of the panel set: a length header, a random prefix and padding, a CRC-32 and the
// block cipher under the secure-frame key setting.
//
// Frame: FF FF FF FF, (length / 256) | 0x80, length % 256, then the enciphered body: 4 random
// bytes + text, padded with random bytes to at least 12 bytes, followed by the CRC-32 over the two
// length bytes and the body, most significant byte first.
//
// A reply has the same layout and key, but the device pads its body to 6 bytes more than the
// prefix and text (18 at least), so the enciphered part is length + 14 bytes (22 below length 8).
// Its length is ((high & 0x7F) << 8) | low; replies longer than 255 are not accepted.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/link_context.h"

namespace isp {

// CRC-32 with polynomial 0x04C11DB7, most significant bit first, initial value 0xFFFFFFFF, no
// final inversion ("123456789" gives 0x0376E6E7).
uint32_t SecureCrc32(std::span<const uint8_t> bytes);

// How many random bytes a request for a text of this length takes (4 prefix bytes + padding).
size_t SecureRandomCount(size_t textLength);

// The whole frame for a text, with the random bytes given (4 prefix bytes, then padding; bytes
// missing from a short randomBytes are 0).
Bytes SecureFrame(std::span<const uint8_t> text, std::span<const uint8_t> randomBytes,
                  const std::array<uint8_t, 16>& key);

// Sends a text as one request frame (random bytes from the operating system's source).
void SendSecure(LinkContext& ctx, const Bytes& text);
// Waits for a secure reply (countdown 1400 ms, a standard wait) and returns its text; a reply that
// fails its length or CRC check is skipped and the search for the next header goes on, also inside
// the skipped bytes. Empty on time-out or Stop.
Bytes ReceiveSecure(LinkContext& ctx);

}  // namespace isp
