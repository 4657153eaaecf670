/*
 * Enciphers and deciphers 16-byte blocks with AES-128 and chains them into a text mode. Field
 * arithmetic and substitution boxes come from tables built on first use in a function-local static
 * and shared by every instance. The constructor expands the key into eleven round keys, which the
 * block methods read. The text methods start from the enciphered zero block and call the block
 * methods once per whole block, plus once more for a short tail.
 */
#include "tools/devsim/modules/block_cipher.h"

#include <algorithm>

namespace isp::devsim {
namespace {

// Arithmetic in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1 through powers of the generator 3, and the
// substitution boxes derived from it (multiplicative inverse, then the affine map with 0x63).
struct Tables {
    uint8_t exp[255];
    uint8_t log[256];
    uint8_t sbox[256];
    uint8_t invSbox[256];

    Tables() {
        uint8_t x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = x;
            log[x] = static_cast<uint8_t>(i);
            // x * 3 = x * 2 + x, where x * 2 folds the carry back with 0x1B.
            uint8_t twice = static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
            x = static_cast<uint8_t>(twice ^ x);
        }
        // Zero has no logarithm; the entry is only filled in, since mul and the inverse below test
        // for 0 first.
        log[0] = 0;
        auto rotl = [](uint8_t v, int k) { return static_cast<uint8_t>((v << k) | (v >> (8 - k))); };
        for (int v = 0; v < 256; ++v) {
            // The inverse of g^k is g^(255-k): for v = 1, log is 0, and (255 - 0) % 255 = 0 gives
            // exp[0] = 1.
            uint8_t inv = v == 0 ? 0 : exp[(255 - log[v]) % 255];
            uint8_t s = static_cast<uint8_t>(inv ^ rotl(inv, 1) ^ rotl(inv, 2) ^ rotl(inv, 3) ^ rotl(inv, 4) ^ 0x63);
            sbox[v] = s;
            invSbox[s] = static_cast<uint8_t>(v);
        }
    }

    uint8_t mul(uint8_t a, uint8_t b) const {
        if (a == 0 || b == 0) return 0;
        // Logarithms run 0..254, so their sum is at most 508 and is reduced modulo 255, the order
        // of the generator.
        return exp[(log[a] + log[b]) % 255];
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// Successive doublings of 1 in the field: 128 doubled overflows and folds to 0x1B = 27, and 27
// doubled is 54.
constexpr uint8_t kRoundConstants[10] = {1, 2, 4, 8, 16, 32, 64, 128, 27, 54};

// The state is the block itself: byte n sits in row n % 4, column n / 4.
void addRoundKey(uint8_t* s, const uint8_t* k) {
    for (int i = 0; i < 16; ++i) s[i] ^= k[i];
}

void shiftRows(uint8_t* s, bool inverse) {
    uint8_t t[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // Enciphering moves row r left by r places, so column c takes the byte of column c +
            // r; the inverse takes it from column c - r.
            int from = inverse ? (c + 4 - r) % 4 : (c + r) % 4;
            t[r + 4 * c] = s[r + 4 * from];
        }
    std::copy(t, t + 16, s);
}

void mixColumns(uint8_t* s, const uint8_t (&m)[4]) {
    const Tables& T = tables();
    for (int c = 0; c < 4; ++c) {
        uint8_t* col = s + 4 * c;
        uint8_t a[4] = {col[0], col[1], col[2], col[3]};
        for (int r = 0; r < 4; ++r)
            col[r] = static_cast<uint8_t>(T.mul(m[0], a[r]) ^ T.mul(m[1], a[(r + 1) % 4]) ^
                                          T.mul(m[2], a[(r + 2) % 4]) ^ T.mul(m[3], a[(r + 3) % 4]));
    }
}

constexpr uint8_t kMix[4] = {2, 3, 1, 1};
constexpr uint8_t kUnmix[4] = {14, 11, 13, 9};

}  // namespace

BlockCipher::BlockCipher(const uint8_t* key, size_t n) {
    const Tables& T = tables();
    std::copy_n(key, std::min<size_t>(n, 16), roundKeys_.begin());  // the rest stays 0
    // Words 4 to 43 are each the word four back XORed with the word before. For every fourth word,
    // that word before is first rotated and substituted and gets round constant w / 4 - 1, from 1
    // at w = 4 to 54 at w = 40.
    for (int w = 4; w < 44; ++w) {
        uint8_t t[4] = {roundKeys_[4 * (w - 1)], roundKeys_[4 * (w - 1) + 1], roundKeys_[4 * (w - 1) + 2],
                        roundKeys_[4 * (w - 1) + 3]};
        if (w % 4 == 0) {
            uint8_t first = t[0];
            t[0] = static_cast<uint8_t>(T.sbox[t[1]] ^ kRoundConstants[w / 4 - 1]);
            t[1] = T.sbox[t[2]];
            t[2] = T.sbox[t[3]];
            t[3] = T.sbox[first];
        }
        for (int i = 0; i < 4; ++i) roundKeys_[4 * w + i] = static_cast<uint8_t>(roundKeys_[4 * (w - 4) + i] ^ t[i]);
    }
}

void BlockCipher::encipherBlock(uint8_t* s) const {
    const Tables& T = tables();
    addRoundKey(s, roundKeys_.data());
    for (int round = 1; round <= 10; ++round) {
        for (int i = 0; i < 16; ++i) s[i] = T.sbox[s[i]];
        shiftRows(s, false);
        // The last round leaves out the column mixing.
        if (round < 10) mixColumns(s, kMix);
        addRoundKey(s, roundKeys_.data() + 16 * round);
    }
}

void BlockCipher::decipherBlock(uint8_t* s) const {
    const Tables& T = tables();
    addRoundKey(s, roundKeys_.data() + 160);
    for (int round = 9; round >= 0; --round) {
        shiftRows(s, true);
        for (int i = 0; i < 16; ++i) s[i] = T.invSbox[s[i]];
        addRoundKey(s, roundKeys_.data() + 16 * round);
        // Round 0 undoes the opening key addition, which had no mixing around it.
        if (round > 0) mixColumns(s, kUnmix);
    }
}

BlockCipher::Block BlockCipher::startRegister() const {
    Block reg{};
    encipherBlock(reg.data());
    return reg;
}

void BlockCipher::encipherText(std::vector<uint8_t>& text) const {
    Block reg = startRegister();
    size_t at = 0;
    for (; at + 16 <= text.size(); at += 16) {
        uint8_t* b = text.data() + at;
        for (int i = 0; i < 16; ++i) b[i] ^= reg[i];
        encipherBlock(b);
        std::copy_n(b, 16, reg.begin());
    }
    // A tail shorter than a block is XORed with the register enciphered once more: the last cipher
    // block, or the start register for a text under 16 bytes. For 20 bytes, bytes 16..19 take the
    // first four bytes of the re-enciphered first cipher block.
    if (at < text.size()) {
        encipherBlock(reg.data());
        for (size_t i = at; i < text.size(); ++i) text[i] ^= reg[i - at];
    }
}

void BlockCipher::decipherText(std::vector<uint8_t>& text) const {
    Block reg = startRegister();
    size_t at = 0;
    for (; at + 16 <= text.size(); at += 16) {
        uint8_t* b = text.data() + at;
        Block kept;
        std::copy_n(b, 16, kept.begin());
        decipherBlock(b);
        for (int i = 0; i < 16; ++i) b[i] ^= reg[i];
        // The cipher block is kept before it is deciphered in place, because it is the register
        // for the next block.
        reg = kept;
    }
    if (at < text.size()) {
        // The tail uses encipherBlock here too, so both sides XOR the same bytes.
        encipherBlock(reg.data());
        for (size_t i = at; i < text.size(); ++i) text[i] ^= reg[i - at];
    }
}

}  // namespace isp::devsim
