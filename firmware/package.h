#pragma once
// The firmware package container: a 16-byte marker, the package length N (32-bit, little-endian,
// image length + 4), the scrambled image and the 32-bit checksum of the unscrambling. Packages are
// appended to the program file; image resources hold the scrambled image and the checksum only.
//
// The package length selects the chip kind, which fixes where the image's identification block
// lies and how the session lays the image out on the device.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "firmware/loader_state.h"
#include "firmware/package_index.h"

namespace isp {

inline constexpr size_t kPackageOverhead = kPackageHeaderSize + 4;  // + checksum after the image

// Start values of the unscrambling registers (key K, checksum S). Obfuscation only: the checksum
// detects damage, it does not authenticate.
inline constexpr uint32_t kScrambleKeyStart = 0x5D2A9B17;
inline constexpr uint32_t kScrambleSumStart = 0xC4E3106B;

using PackageMarkerBytes = std::array<uint8_t, kMarkerSize>;

// The marker: the sixteen largest primes below 256 in rising order. It is computed at run time so
// that the marker never appears in the program's own file, where the search would find it.
PackageMarkerBytes PackageMarker();

struct ChipKindRow {
    ChipKind kind;
    uint32_t n;            // package length
    uint32_t identOffset;  // image offset of the 64-byte identification block
    bool fallback;         // identification falls back to the known-build checksum
    uint32_t imageLength() const { return n - 4; }
};

// The 29 chip kinds and the classic kind, in kind order.
std::span<const ChipKindRow> ChipKindTable();
// The row of a package length; nullptr when no kind accepts it.
const ChipKindRow* ChipKindForLength(uint32_t n);
// The row of a kind; nullptr for ChipKind::None.
const ChipKindRow* ChipKindRowOf(ChipKind kind);
// Display form of a kind: "1".."29", "classic", "-".
const char* ChipKindLabel(ChipKind kind);

// The scrambling registers. Unscrambling and scrambling advance them identically, so a package
// written by scramble() reads back through unscramble() with the same final checksum.
struct PackageScrambler {
    uint32_t k = kScrambleKeyStart;
    uint32_t s = kScrambleSumStart;
    uint32_t j = 0;  // image position

    static constexpr uint32_t Rotl1(uint32_t x) { return x << 1 | x >> 31; }

    constexpr void advance(uint8_t plain, uint8_t stored) {
        s = Rotl1(s + plain);
        k = Rotl1(k + s);
        k = Rotl1(k + j);
        k = Rotl1(k + stored);
        ++j;
    }
    constexpr uint8_t unscramble(uint8_t stored) {
        uint8_t plain = static_cast<uint8_t>(stored ^ k);
        advance(plain, stored);
        return plain;
    }
    constexpr uint8_t scramble(uint8_t plain) {
        uint8_t stored = static_cast<uint8_t>(plain ^ k);
        advance(plain, stored);
        return stored;
    }
};

// Unscrambles n bytes in place from the start values; returns the final checksum register.
uint32_t UnscrambleInPlace(uint8_t* data, size_t n);
// Scrambles n plain bytes into out (which may equal plain); returns the final checksum register.
uint32_t ScrambleInto(const uint8_t* plain, uint8_t* out, size_t n);

inline uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void WriteLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace isp
