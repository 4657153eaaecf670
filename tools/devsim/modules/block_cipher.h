#pragma once
// The panel's block cipher, as its firmware has it: AES-128 (16-byte block and key, 10 rounds),
// with the products of the column mixing taken through logarithm tables on the generator 3, and the
// text mode of the secure messages around it: chaining from an enciphered zero block, and a tail
// shorter than a block XORed with the register enciphered once more.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace isp::devsim {

class BlockCipher {
public:
    using Block = std::array<uint8_t, 16>;

    // Key bytes: the first 16 are used; a shorter key is padded with zero bytes.
    explicit BlockCipher(const uint8_t* key, size_t n);
    explicit BlockCipher(const std::vector<uint8_t>& key) : BlockCipher(key.data(), key.size()) {}

    void encipherBlock(uint8_t* block) const;
    void decipherBlock(uint8_t* block) const;

    // Whole texts of any length, in place; the length does not change.
    void encipherText(std::vector<uint8_t>& text) const;
    void decipherText(std::vector<uint8_t>& text) const;

private:
    Block startRegister() const;
    std::array<uint8_t, 176> roundKeys_{};  // 11 round keys of 16 bytes
};

}  // namespace isp::devsim
