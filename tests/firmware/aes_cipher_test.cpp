/*
 * Tests the AES-128 block cipher against the FIPS-197 known answer and the
 * EncipherText/DecipherText wrappers around it. The wrapper tests pin one output under the default
 * secure frame key and rebuild the chaining from single-block calls. Under that chaining the IV is
 * the zero block enciphered under the key, and a full block is XORed with the IV before
 * enciphering. A tail shorter than a block is XORed with the encipherment of the last cipher
 * block. The remaining tests check that longer keys are cut to 16 bytes and shorter ones padded
 * with zeros, and that every length from 0 to 50 round-trips.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "components/aes_cipher.h"
#include "platform/settings.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;

// Bytes counting up from start and wrapping through the uint8_t cast; Seq(4, 0xA0) is A0 A1 A2 A3.
Bytes Seq(size_t n, uint8_t start = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
    return b;
}

// Takes its input by value and enciphers the copy, so the caller's bytes stay unchanged; used to
// build expected outputs from single blocks.
Bytes Block(const Aes128& aes, Bytes in) {
    aes.encipherBlock(in.data());
    return in;
}

// Result has a's length; b must be at least that long.
Bytes Xor(Bytes a, const Bytes& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
    return a;
}

const Bytes kZero(16, 0);

TEST(Aes128, Fips197AppendixC1) {
    const Bytes key = Seq(16);
    Bytes block = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const Bytes plain = block;
    Aes128 aes(key);
    aes.encipherBlock(block.data());
    EXPECT_EQ(block, (Bytes{0x69, 0xC4, 0xE0, 0xD8, 0x6A, 0x7B, 0x04, 0x30, 0xD8, 0xCD, 0xB7, 0x80,
                            0x70, 0xB4, 0xC5, 0x5A}));
    aes.decipherBlock(block.data());
    EXPECT_EQ(block, plain);
}

TEST(EncipherText, SecureFrameKeyVector) {
    const Settings defaults;
    Bytes data = Seq(16);
    // Pins the output under the default-constructed Settings key, so a change to that key or to
    // the mode fails here.
    EncipherText(data, defaults.secureFrameKey);
    EXPECT_EQ(data, (Bytes{0xCB, 0x6A, 0x63, 0xE9, 0xFB, 0x15, 0x95, 0x29, 0x92, 0xB5, 0x68, 0x35,
                           0x9F, 0x55, 0xD2, 0x10}));
    DecipherText(data, defaults.secureFrameKey);
    EXPECT_EQ(data, Seq(16));
}

TEST(EncipherText, ChainingAndTail) {
    const Bytes key = Seq(16, 0x40);
    Aes128 aes(key);
    // The IV is the zero block enciphered under the key.
    const Bytes iv = Block(aes, kZero);

    Bytes empty;
    EncipherText(empty, key);
    EXPECT_TRUE(empty.empty());

    // 20 bytes: one chained block, then 4 bytes of keystream from the first cipher block.
    Bytes data = Seq(20, 0x90);
    EncipherText(data, key);
    const Bytes first = Block(aes, Xor(Seq(16, 0x90), iv));
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 16), first);
    const Bytes stream = Block(aes, first);
    // The tail of Seq(20, 0x90) is A0..A3, since 0x90 + 16 = 0xA0.
    EXPECT_EQ(Bytes(data.begin() + 16, data.end()), Xor(Seq(4, 0xA0), stream));

    // Shorter than a block: XOR with the zero block enciphered twice.
    Bytes shortText = Seq(5, 1);
    EncipherText(shortText, key);
    EXPECT_EQ(shortText, Xor(Seq(5, 1), Block(aes, iv)));
    DecipherText(shortText, key);
    EXPECT_EQ(shortText, Seq(5, 1));
}

TEST(EncipherText, KeyPreparation) {
    const std::string longKey = "0123456789ABCDEFGHIJ";  // 20 characters
    const std::string shortKey = "abc";
    const std::string paddedKey = std::string("abc") + std::string(13, '\0');
    // Lengths below one block, exactly one block, and two blocks plus a 5-byte tail (37 = 32 + 5).
    for (size_t n : {1u, 16u, 37u}) {
        std::string a(n, 'x'), b(n, 'x'), c(n, 'x'), d(n, 'x');
        EncipherText(a, longKey);
        EncipherText(b, longKey.substr(0, 16));
        EXPECT_EQ(a, b) << n;
        EncipherText(c, shortKey);
        EncipherText(d, paddedKey);
        EXPECT_EQ(c, d) << n;
        EXPECT_NE(a, c);
    }
}

TEST(EncipherText, RoundTripAnyLength) {
    const Bytes key = Seq(16, 0x33);
    for (size_t n = 0; n <= 50; ++n) {
        Bytes data = Seq(n, static_cast<uint8_t>(n));
        EncipherText(data, key);
        // An empty input stays empty, so it cannot differ from the original.
        if (n > 0) {
            EXPECT_NE(data, Seq(n, static_cast<uint8_t>(n)));
        }
        DecipherText(data, key);
        EXPECT_EQ(data, Seq(n, static_cast<uint8_t>(n))) << n;
    }
}

}  // namespace
}  // namespace isp
