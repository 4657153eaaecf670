#include "devices/known_builds.h"

#include <algorithm>
#include <array>

#include "devices/signature.h"

namespace isp {
namespace {

// The table is generated at compile time by a fixed rule, so that it is the same in every build:
//
// 1. Seven fixed rows: the six reference rows (0x0000 = 2.01 24 MHz, 0x52CD = 1.00 24 MHz,
//    0x8F20 = 1.00 12 MHz, 0xCCD8 = 9.59 12 MHz, 0xEECC = 9.59 24 MHz, 0x9BBE = prototype) and
//    0xFFF0 = 9.58 24 MHz, which is the largest key of the table.
// 2. Every other version 1.00 .. 9.59, first all at 12 MHz then all at 24 MHz, in rising order,
//    takes the next value of the sequence x = (x * 0x6255 + 0x3619) mod 65536 starting from
//    x = 0x1D0F, skipping values above 0xFFF0 and the keys of the fixed rows. The sequence has the
//    full period of 65536, so no value repeats and every key is distinct.
// 3. The rows are sorted by key for binary search.

constexpr std::array<KnownBuild, 7> kFixedRows{{
    {0x0000, 0x8201},
    {0x52CD, 0x8100},
    {0x8F20, 0x0100},
    {0xCCD8, 0x0959},
    {0xEECC, 0x8959},
    {0x9BBE, kBuildPrototype},
    {0xFFF0, 0x8958},
}};

constexpr uint16_t kLargestKey = 0xFFF0;

constexpr uint16_t VersionWord(int major, int minor, bool clock24) {
    return static_cast<uint16_t>((clock24 ? kClock24Bit : 0) | major << 8 | (minor / 10) << 4 |
                                 (minor % 10));
}

constexpr bool IsFixedKey(uint16_t key) {
    for (const auto& r : kFixedRows)
        if (r.key == key) return true;
    return false;
}

constexpr bool IsFixedWord(uint16_t word) {
    for (const auto& r : kFixedRows)
        if (r.word == word) return true;
    return false;
}

constexpr std::array<KnownBuild, kKnownBuildCount> Generate() {
    std::array<KnownBuild, kKnownBuildCount> rows{};
    size_t n = 0;
    for (const auto& r : kFixedRows) rows[n++] = r;
    uint16_t x = 0x1D0F;
    auto nextKey = [&x]() {
        for (;;) {
            x = static_cast<uint16_t>(x * 0x6255u + 0x3619u);
            if (x <= kLargestKey && !IsFixedKey(x)) return x;
        }
    };
    for (int clock = 0; clock < 2; ++clock) {
        for (int major = 1; major <= 9; ++major) {
            for (int minor = 0; minor <= 59; ++minor) {
                uint16_t word = VersionWord(major, minor, clock == 1);
                if (IsFixedWord(word)) continue;
                rows[n++] = KnownBuild{nextKey(), word};
            }
        }
    }
    std::sort(rows.begin(), rows.end(),
              [](const KnownBuild& a, const KnownBuild& b) { return a.key < b.key; });
    return rows;
}

constexpr std::array<KnownBuild, kKnownBuildCount> kTable = Generate();

constexpr bool KeysStrictlyRising() {
    for (size_t i = 1; i < kTable.size(); ++i)
        if (kTable[i - 1].key >= kTable[i].key) return false;
    return true;
}
static_assert(KeysStrictlyRising(), "known-build keys must be distinct");
static_assert(kTable.front().key == 0x0000 && kTable.back().key == kLargestKey);

}  // namespace

std::span<const KnownBuild> KnownBuildTable() { return kTable; }

uint16_t LookupKnownBuild(uint16_t key) {
    auto it = std::lower_bound(kTable.begin(), kTable.end(), key,
                               [](const KnownBuild& r, uint16_t k) { return r.key < k; });
    return it != kTable.end() && it->key == key ? it->word : kBuildUnknown;
}

std::optional<uint16_t> KnownBuildKey(uint16_t word) {
    for (const auto& r : kTable)
        if (r.word == word) return r.key;
    return std::nullopt;
}

}  // namespace isp
