/*
 * Implements AES-128 on 16-byte blocks and a chained text mode built on it, so data of any length
 * is enciphered in place and keeps its length. The constexpr field tables supply the S-box, its
 * inverse and multiplication to the round steps. The Aes128 constructor expands the key once, and
 * encipherBlock and decipherBlock run the rounds over that schedule. EncipherText and DecipherText
 * build a fresh Aes128 and a chaining register on each call, so calls share no state.
 */
#include "components/aes_cipher.h"

#include <algorithm>
#include <cstring>

#include "platform/no_coverage.h"

namespace isp {
namespace {

// GF(2^8) with x^8 + x^4 + x^3 + x + 1; multiplication through logarithm and antilogarithm
// tables on the generator 3. The S-boxes follow from the multiplicative inverse and the affine
// transformation.
struct Tables {
    // log[x] is the power of 3 that gives x, and alog is the reverse map. log[0] is never set and
    // stays 0, so mul tests for zero before using the tables.
    std::array<uint8_t, 256> log{};
    std::array<uint8_t, 256> alog{};
    std::array<uint8_t, 256> sbox{};
    std::array<uint8_t, 256> inv{};

    // Walks the 255 powers of 3 once to fill both log tables. It then derives each S-box entry
    // from the inverse of its index, all at compile time.
    constexpr Tables() {
        uint8_t x = 1;
        for (int i = 0; i < 255; ++i) {
            alog[static_cast<size_t>(i)] = x;
            log[x] = static_cast<uint8_t>(i);
            // x * 3 = x * 2 xor x
            uint8_t twice = static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
            x = static_cast<uint8_t>(twice ^ x);
        }
        // The S-box step reads alog[255 - log[i]], and log[1] is 0. So for i = 1 the index is 255,
        // and this entry makes the inverse of 1 come out as 1.
        alog[255] = alog[0];
        for (int i = 0; i < 256; ++i) {
            // The inverse is 3 to the power 255 - log[i], because 3^255 = 1. Zero has no inverse
            // and is mapped to 0 by definition.
            uint8_t b = i == 0 ? 0 : alog[static_cast<size_t>(255 - log[static_cast<size_t>(i)])];
            uint8_t s = b;
            // The affine step XORs b with its left rotations by 1 to 4 bits. Adding 0x63
            // afterwards gives sbox[0] = 0x63.
            for (int r = 1; r <= 4; ++r) s ^= static_cast<uint8_t>((b << r) | (b >> (8 - r)));
            s ^= 0x63;
            sbox[static_cast<size_t>(i)] = s;
            // The S-box is a permutation, so every one of the 256 inverse entries is written
            // exactly once.
            inv[s] = static_cast<uint8_t>(i);
        }
    }

    // Adds the logarithms modulo 255, so the sum stays within alog[0..254].
    ISP_NO_COVERAGE constexpr uint8_t mul(uint8_t a, uint8_t b) const {
        if (a == 0 || b == 0) return 0;
        return alog[(log[a] + log[b]) % 255];
    }
};

constexpr Tables kT{};
// Checks the built tables against known S-box values at compile time.
static_assert(kT.sbox[0x00] == 0x63 && kT.sbox[0x53] == 0xED && kT.inv[0x63] == 0x00);

// Successive doublings in the field: 128 doubled reduces to 27, and 27 doubled gives 54.
constexpr uint8_t kRcon[10] = {1, 2, 4, 8, 16, 32, 64, 128, 27, 54};

ISP_NO_COVERAGE void AddRoundKey(uint8_t* s, const uint8_t* k) {
    for (int i = 0; i < 16; ++i) s[i] ^= k[i];
}

// State byte n is row n mod 4, column n div 4.
ISP_NO_COVERAGE void ShiftRows(uint8_t* s) {
    // Row r is rotated left by r columns. For example, row 1 of column 0 takes the byte from
    // column 1.
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) t[c * 4 + r] = s[((c + r) % 4) * 4 + r];
    std::memcpy(s, t, 16);
}

// Undoes ShiftRows by writing to the source positions that ShiftRows read from.
ISP_NO_COVERAGE void InvShiftRows(uint8_t* s) {
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) t[((c + r) % 4) * 4 + r] = s[c * 4 + r];
    std::memcpy(s, t, 16);
}

ISP_NO_COVERAGE void MixColumns(uint8_t* s) {
    for (int c = 0; c < 4; ++c) {
        uint8_t* col = s + c * 4;
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = static_cast<uint8_t>(kT.mul(2, a0) ^ kT.mul(3, a1) ^ a2 ^ a3);
        col[1] = static_cast<uint8_t>(a0 ^ kT.mul(2, a1) ^ kT.mul(3, a2) ^ a3);
        col[2] = static_cast<uint8_t>(a0 ^ a1 ^ kT.mul(2, a2) ^ kT.mul(3, a3));
        col[3] = static_cast<uint8_t>(kT.mul(3, a0) ^ a1 ^ a2 ^ kT.mul(2, a3));
    }
}

// Multiplies each column by the inverse of the MixColumns matrix, using the coefficients 14, 11,
// 13 and 9.
ISP_NO_COVERAGE void InvMixColumns(uint8_t* s) {
    for (int c = 0; c < 4; ++c) {
        uint8_t* col = s + c * 4;
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = static_cast<uint8_t>(kT.mul(14, a0) ^ kT.mul(11, a1) ^ kT.mul(13, a2) ^ kT.mul(9, a3));
        col[1] = static_cast<uint8_t>(kT.mul(9, a0) ^ kT.mul(14, a1) ^ kT.mul(11, a2) ^ kT.mul(13, a3));
        col[2] = static_cast<uint8_t>(kT.mul(13, a0) ^ kT.mul(9, a1) ^ kT.mul(14, a2) ^ kT.mul(11, a3));
        col[3] = static_cast<uint8_t>(kT.mul(11, a0) ^ kT.mul(13, a1) ^ kT.mul(9, a2) ^ kT.mul(14, a3));
    }
}

// Views a string's or vector's storage as writable bytes, so the overloads below can reuse the
// span versions.
template <typename Data>
std::span<uint8_t> Bytes(Data& d) {
    return {reinterpret_cast<uint8_t*>(d.data()), d.size()};
}

std::span<const uint8_t> KeyBytes(const std::string& key) {
    return {reinterpret_cast<const uint8_t*>(key.data()), key.size()};
}

}  // namespace

// Builds 44 four-byte words into roundKeys_, which gives 11 round keys.
ISP_NO_COVERAGE Aes128::Aes128(std::span<const uint8_t> key) {
    uint8_t* w = roundKeys_.data();
    // At most 16 key bytes are copied. Bytes not copied keep the zero that roundKeys_ was
    // initialised with.
    std::copy_n(key.begin(), std::min<size_t>(key.size(), 16), w);
    for (int i = 4; i < 44; ++i) {
        uint8_t t[4] = {w[(i - 1) * 4], w[(i - 1) * 4 + 1], w[(i - 1) * 4 + 2], w[(i - 1) * 4 + 3]};
        // Every fourth word is rotated by one byte, passed through the S-box, and has a round
        // constant XORed into its first byte. At i = 4 the constant is kRcon[0]; at i = 40 it is
        // kRcon[9].
        if (i % 4 == 0) {
            uint8_t first = t[0];
            t[0] = static_cast<uint8_t>(kT.sbox[t[1]] ^ kRcon[i / 4 - 1]);
            t[1] = kT.sbox[t[2]];
            t[2] = kT.sbox[t[3]];
            t[3] = kT.sbox[first];
        }
        // Each word is the word four places back XOR the possibly transformed previous word.
        for (int j = 0; j < 4; ++j) w[i * 4 + j] = static_cast<uint8_t>(w[(i - 4) * 4 + j] ^ t[j]);
    }
}

// Initial key, then ten rounds. The final round leaves out MixColumns, so decipherBlock can mirror
// the same sequence.
ISP_NO_COVERAGE void Aes128::encipherBlock(uint8_t* s) const {
    AddRoundKey(s, roundKeys_.data());
    for (int round = 1; round <= 10; ++round) {
        for (int i = 0; i < 16; ++i) s[i] = kT.sbox[s[i]];
        ShiftRows(s);
        if (round != 10) MixColumns(s);
        AddRoundKey(s, roundKeys_.data() + round * 16);
    }
}

ISP_NO_COVERAGE void Aes128::decipherBlock(uint8_t* s) const {
    // Starts from the last round key, at offset 10 × 16, and walks the schedule backwards.
    AddRoundKey(s, roundKeys_.data() + 160);
    for (int round = 9; round >= 0; --round) {
        InvShiftRows(s);
        for (int i = 0; i < 16; ++i) s[i] = kT.inv[s[i]];
        AddRoundKey(s, roundKeys_.data() + round * 16);
        // Placed after AddRoundKey to mirror the encipher order; round 0 skips it because the
        // tenth round had no MixColumns.
        if (round != 0) InvMixColumns(s);
    }
}

void EncipherText(std::span<uint8_t> data, std::span<const uint8_t> key) {
    Aes128 aes(key);
    // The register starts as the enciphered zero block and serves as the first chaining value.
    Aes128::Block reg{};
    aes.encipherBlock(reg.data());
    size_t pos = 0;
    // Each full block is XORed with the register and enciphered, and the ciphertext becomes the
    // next register.
    for (; pos + 16 <= data.size(); pos += 16) {
        uint8_t* blk = data.data() + pos;
        for (int i = 0; i < 16; ++i) blk[i] ^= reg[static_cast<size_t>(i)];
        aes.encipherBlock(blk);
        std::copy_n(blk, 16, reg.begin());
    }
    // A tail shorter than 16 bytes is XORed with the enciphered register as a keystream. For 20
    // bytes, bytes 16 to 19 use E(C0).
    if (pos < data.size()) {
        aes.encipherBlock(reg.data());
        for (size_t i = 0; pos + i < data.size(); ++i) data[pos + i] ^= reg[i];
    }
}

void DecipherText(std::span<uint8_t> data, std::span<const uint8_t> key) {
    Aes128 aes(key);
    Aes128::Block reg{};
    aes.encipherBlock(reg.data());
    size_t pos = 0;
    for (; pos + 16 <= data.size(); pos += 16) {
        uint8_t* blk = data.data() + pos;
        Aes128::Block kept;
        // Saves the ciphertext before it is overwritten in place, because it is the next block's
        // chaining value.
        std::copy_n(blk, 16, kept.begin());
        aes.decipherBlock(blk);
        for (int i = 0; i < 16; ++i) blk[i] ^= reg[static_cast<size_t>(i)];
        reg = kept;
    }
    // Same keystream as the encipher tail: the register again holds the last ciphertext block, and
    // XOR undoes itself.
    if (pos < data.size()) {
        aes.encipherBlock(reg.data());
        for (size_t i = 0; pos + i < data.size(); ++i) data[pos + i] ^= reg[i];
    }
}

// The full string key is passed on, and the constructor uses only its first 16 bytes.
void EncipherText(std::string& data, const std::string& key) { EncipherText(Bytes(data), KeyBytes(key)); }
void DecipherText(std::string& data, const std::string& key) { DecipherText(Bytes(data), KeyBytes(key)); }
void EncipherText(std::vector<uint8_t>& data, std::span<const uint8_t> key) {
    EncipherText(std::span<uint8_t>(data), key);
}
void DecipherText(std::vector<uint8_t>& data, std::span<const uint8_t> key) {
    DecipherText(std::span<uint8_t>(data), key);
}

}  // namespace isp
