#pragma once
// The block cipher of the secure frames: AES-128 (FIPS-197) in cipher-block chaining from an
// enciphered zero vector, with a keystream tail, so that a string of any length keeps its length.
//
// The key is a string of up to 255 bytes: only the first 16 are used, and a shorter key is padded
// with zero bytes. Every call rebuilds the round keys and the chaining register.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace isp {

class Aes128 {
public:
    using Block = std::array<uint8_t, 16>;

    // Key preparation: the first 16 bytes, zero-padded.
    explicit Aes128(std::span<const uint8_t> key);

    void encipherBlock(uint8_t* block) const;  // 16 bytes in place
    void decipherBlock(uint8_t* block) const;  // 16 bytes in place

private:
    std::array<uint8_t, 176> roundKeys_{};  // 11 round keys of 16 bytes
};

void EncipherText(std::span<uint8_t> data, std::span<const uint8_t> key);
void DecipherText(std::span<uint8_t> data, std::span<const uint8_t> key);

// Conveniences for byte strings held in std::string and std::vector.
void EncipherText(std::string& data, const std::string& key);
void DecipherText(std::string& data, const std::string& key);
void EncipherText(std::vector<uint8_t>& data, std::span<const uint8_t> key);
void DecipherText(std::vector<uint8_t>& data, std::span<const uint8_t> key);

}  // namespace isp
