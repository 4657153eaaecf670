#pragma once
// Secure messages of the panel set: a length header, a random prefix and padding, a CRC-32 and the
// block cipher under the secure-frame key setting.
//
// Frame: FF FF FF FF, (length / 256) | 0x80, length % 256, then the enciphered body: 4 random
// bytes + text, padded with random bytes to at least 12 bytes, followed by the CRC-32 over the two
// length bytes and the body, most significant byte first.
#include <array>
#include <cstdint>
#include <span>

#include "link/link_context.h"

namespace isp {

// CRC-32 with polynomial 0x04C11DB7, most significant bit first, initial value 0xFFFFFFFF, no
// final inversion ("123456789" gives 0x0376E6E7).
uint32_t SecureCrc32(std::span<const uint8_t> bytes);

// The whole frame for a text, with the random bytes given (4 prefix bytes, then padding).
Bytes SecureFrame(std::span<const uint8_t> text, std::span<const uint8_t> randomBytes,
                  const std::array<uint8_t, 16>& key);

// Sends a text as one request frame (random bytes from the operating system's source).
void SendSecure(LinkContext& ctx, const Bytes& text);
// Waits up to 1400 ms for a secure reply and returns its text; a reply that fails its length or
// CRC check is skipped and the wait goes on. Empty on time-out.
Bytes ReceiveSecure(LinkContext& ctx);

}  // namespace isp
