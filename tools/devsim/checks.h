#pragma once
// The device's own check values: the identification fold (also the frame check with another start),
// the 32-bit block sum and the byte cipher of the serial command link, seen from the receiving end.
#include <cstddef>
#include <cstdint>

namespace isp::devsim {

// One step of the two-byte rolling check: H = rotl(H) + b + 9; L = rotl((L + 0x5B) ^ b).
void identStep(uint8_t& h, uint8_t& l, uint8_t b);
// Folds n bytes from the given start; returns H * 256 + L.
uint16_t identChecksum(const uint8_t* data, size_t n, uint8_t h0 = 0x9B, uint8_t l0 = 0x45);
// The check bytes of a command frame start at 0x31, 0xF7.
inline constexpr uint8_t kFrameCheckH = 0x31;
inline constexpr uint8_t kFrameCheckL = 0xF7;

// Block value that the device computes over a block of its memory.
uint32_t blockSum32(const uint8_t* data, size_t n, uint32_t start);

// Byte cipher state. The device deciphers what the host enciphered and advances the state with
// the plain byte, exactly as the sender did.
class LinkCipher {
public:
    explicit LinkCipher(uint32_t state = 0) : s_(state) {}
    uint32_t state() const { return s_; }
    uint8_t encipher(uint8_t plain);
    uint8_t decipher(uint8_t wire);

private:
    void advance(uint8_t plain);
    uint32_t s_;
};

}  // namespace isp::devsim
