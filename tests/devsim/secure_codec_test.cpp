// The panel's own block cipher and CRC, pinned to the published examples.
#include <gtest/gtest.h>

#include "bench_host.h"
#include "tools/devsim/modules/block_cipher.h"
#include "tools/devsim/modules/secure_frames.h"

namespace isp::devsim::testing {
namespace {

// Key used by the text-mode and round-trip tests. Its exact bytes matter only because the expected
// cipher text in the text-mode test depends on them.
const Bytes kFixedKey{0x3C, 0x91, 0x5E, 0x07, 0xA2, 0x6B, 0xD4, 0x18,
                      0xF0, 0x49, 0x2D, 0x86, 0xC5, 0x7A, 0x13, 0xE9};

// Returns n bytes starting at from and rising by one, wrapping modulo 256. For example,
// counting(4, 16) gives 16, 17, 18, 19.
Bytes counting(size_t n, uint8_t from = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
    return b;
}

// Takes a by value and returns a XOR b, byte by byte. b must be at least as long as a.
Bytes xorOf(Bytes a, const Bytes& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
    return a;
}

TEST(DevsimSecureCodec, BlockOperationMatchesTheStandardExample) {
    // The key is the bytes 0 to 15. The expected block below applies only to this key and this
    // plaintext.
    const BlockCipher c(counting(16));
    Bytes block{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const Bytes plain = block;
    c.encipherBlock(block.data());
    EXPECT_EQ(block, (Bytes{0x69, 0xC4, 0xE0, 0xD8, 0x6A, 0x7B, 0x04, 0x30, 0xD8, 0xCD, 0xB7, 0x80, 0x70, 0xB4,
                            0xC5, 0x5A}));
    c.decipherBlock(block.data());
    EXPECT_EQ(block, plain);
}

// Pins how encipherText treats whole blocks, a partial tail and input shorter than one block.
TEST(DevsimSecureCodec, TextModeUnderTheFixedKey) {
    const BlockCipher c(kFixedKey);
    Bytes t = counting(16);
    c.encipherText(t);
    const Bytes first{0xCB, 0x6A, 0x63, 0xE9, 0xFB, 0x15, 0x95, 0x29, 0x92, 0xB5, 0x68, 0x35, 0x9F, 0x55, 0xD2, 0x10};
    EXPECT_EQ(t, first);

    // 20 bytes: the first block as above, the last four XORed with the first cipher block enciphered.
    Bytes t20 = counting(20);
    c.encipherText(t20);
    Bytes reg = first;
    c.encipherBlock(reg.data());
    EXPECT_EQ(Bytes(t20.begin(), t20.begin() + 16), first);
    EXPECT_EQ(Bytes(t20.begin() + 16, t20.end()), xorOf(counting(4, 16), reg));

    // Shorter than a block: XOR with the zero block enciphered twice.
    Bytes zero(16, 0);
    c.encipherBlock(zero.data());
    c.encipherBlock(zero.data());
    Bytes t5 = counting(5);
    c.encipherText(t5);
    EXPECT_EQ(t5, xorOf(counting(5), zero));

    // Empty input must stay empty and must not be padded.
    Bytes empty;
    c.encipherText(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(DevsimSecureCodec, KeyLengthsAndRoundTrips) {
    const Bytes sample = counting(40, 0x30);
    auto enciphered = [&](const Bytes& key) {
        Bytes t = sample;
        BlockCipher(key).encipherText(t);
        return t;
    };
    Bytes longKey = kFixedKey;
    longKey.insert(longKey.end(), {1, 2, 3, 4});
    // Only the first 16 key bytes count, so four extra bytes change nothing.
    EXPECT_EQ(enciphered(longKey), enciphered(kFixedKey));
    Bytes shortKey{'a', 'b', 'c'}, padded = shortKey;
    padded.resize(16, 0);
    // A key shorter than 16 bytes acts as if zero-padded to 16 bytes.
    EXPECT_EQ(enciphered(shortKey), enciphered(padded));
    EXPECT_NE(enciphered(shortKey), enciphered(kFixedKey));

    const BlockCipher c(kFixedKey);
    // These lengths fall just below, at and just past one and two block boundaries, so every tail
    // path is exercised.
    const size_t lengths[] = {1, 15, 16, 17, 31, 32, 33, 40};
    for (size_t n : lengths) {
        Bytes t(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(n));
        c.encipherText(t);
        // Checks that no length passes through unchanged before the round trip is checked.
        EXPECT_NE(t, Bytes(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(n))) << n;
        c.decipherText(t);
        EXPECT_EQ(t, Bytes(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(n))) << n;
    }
}

TEST(DevsimSecureCodec, CrcIsTheMsbFirstCrc32WithoutFinalInversion) {
    const Bytes check = text("123456789");
    // This is the CRC's standard check value for the input "123456789".
    EXPECT_EQ(crc32Msb(check.data(), check.size()), 0x0376E6E7u);
    // Empty input returns the initial register unchanged, which shows that the result is not
    // inverted at the end.
    EXPECT_EQ(crc32Msb(nullptr, 0), 0xFFFFFFFFu);
    // Carried on over pieces, as over the length bytes and then the body.
    EXPECT_EQ(crc32Msb(check.data() + 2, 7, crc32Msb(check.data(), 2)), 0x0376E6E7u);
}

}  // namespace
}  // namespace isp::devsim::testing
