/*
 * Holds the code of the package container: the run-time marker, the chip-kind table keyed by
 * package length, and the scrambling loops. PackageMarker gives the bytes that a program-file
 * search looks for. The table maps a package length N to the kind's identification offset and
 * fallback flag. The two loops unscramble or scramble whole images with the same register steps as
 * PackageScrambler.
 */
#include "firmware/package.h"

#include "platform/no_coverage.h"

namespace isp {

// Counts down from 255 by trial division, keeping primes until kMarkerSize are found.
PackageMarkerBytes PackageMarker() {
    // Read through a volatile so that the compiler cannot fold the result into a stored constant.
    volatile uint32_t upperBound = 256;
    const uint32_t limit = upperBound;
    PackageMarkerBytes m{};
    size_t filled = 0;
    for (uint32_t v = limit - 1; v > 1 && filled < m.size(); --v) {
        bool prime = true;
        for (uint32_t d = 2; d * d <= v; ++d) {
            if (v % d == 0) {
                prime = false;
                break;
            }
        }
        // Primes arrive largest first, so they fill from the last byte backwards and the marker
        // ends up in rising order.
        if (prime) m[m.size() - 1 - filled++] = static_cast<uint8_t>(v);
    }
    return m;
}

namespace {

constexpr ChipKindRow kKinds[] = {
    {KindNumber(1), 29636, 29568, false},      {KindNumber(2), 54980, 54912, false},
    {KindNumber(3), 59204, 59136, false},      {KindNumber(4), 63428, 63360, false},
    {KindNumber(5), 118340, 118272, false},    {KindNumber(6), 120452, 120384, false},
    {KindNumber(7), 122884, 240, false},       {KindNumber(8), 253508, 253440, false},
    {KindNumber(9), 725320, 725252, false},    {KindNumber(10), 261956, 261888, false},
    {KindNumber(11), 262088, 262020, false},   {KindNumber(12), 532292, 532224, false},
    {KindNumber(13), 1064516, 1064448, false}, {KindNumber(14), 1068740, 1068672, false},
    {KindNumber(15), 2145860, 2145792, false}, {KindNumber(16), 1266868, 1266800, false},
    {KindNumber(17), 6475, 6400, false},       {KindNumber(18), 8523, 8448, false},
    {KindNumber(19), 34923, 34848, false},     {KindNumber(20), 105675, 105600, false},
    {KindNumber(21), 132075, 132000, false},   {KindNumber(22), 137355, 137280, false},
    {KindNumber(23), 33867, 33792, false},     {KindNumber(24), 67659, 67584, false},
    {KindNumber(25), 135243, 135168, false},   {KindNumber(26), 524292, 68, false},
    {KindNumber(27), 57348, 0, false},         {KindNumber(28), 28676, 0, false},
    {KindNumber(29), 65540, 65472, true},      {ChipKind::Classic, 32772, 32704, true},
};

// The n < 68 test comes first so that n - 4 cannot wrap; each image of n - 4 bytes must hold the
// 64-byte block at identOffset and fit in the work image.
constexpr bool RowsFit() {
    for (const auto& r : kKinds)
        if (r.n < 4 + 64 || r.identOffset + 64 > r.n - 4 || r.n - 4 > kWorkImageSize) return false;
    return true;
}
static_assert(RowsFit(), "every identification block lies inside its image");

}  // namespace

std::span<const ChipKindRow> ChipKindTable() { return kKinds; }

// Linear scan; the first row with that length wins.
const ChipKindRow* ChipKindForLength(uint32_t n) {
    for (const auto& r : kKinds)
        if (r.n == n) return &r;
    return nullptr;
}

const ChipKindRow* ChipKindRowOf(ChipKind kind) {
    for (const auto& r : kKinds)
        if (r.kind == kind) return &r;
    return nullptr;
}

const char* ChipKindLabel(ChipKind kind) {
    static constexpr const char* kLabels[] = {"-",  "1",  "2",  "3",  "4",  "5",  "6",  "7",
                                              "8",  "9",  "10", "11", "12", "13", "14", "15",
                                              "16", "17", "18", "19", "20", "21", "22", "23",
                                              "24", "25", "26", "27", "28", "29", "classic"};
    // An index outside 0..30 falls back to "-", like ChipKind::None.
    int i = KindIndex(kind);
    return i >= 0 && i <= 30 ? kLabels[i] : "-";
}

// Runs the PackageScrambler::advance steps inline, with i as the position and the stored byte c.
ISP_NO_COVERAGE uint32_t UnscrambleInPlace(uint8_t* data, size_t n) {
    // The registers live in locals so that the loop keeps them in machine registers.
    uint32_t k = kScrambleKeyStart, s = kScrambleSumStart;
    for (size_t i = 0; i < n; ++i) {
        // c is kept before the byte is overwritten, because the key step below needs the scrambled
        // byte, not the plain one.
        const uint8_t c = data[i];
        const uint8_t p = static_cast<uint8_t>(c ^ k);
        data[i] = p;
        s = PackageScrambler::Rotl1(s + p);
        k = PackageScrambler::Rotl1(k + s);
        k = PackageScrambler::Rotl1(k + static_cast<uint32_t>(i));
        k = PackageScrambler::Rotl1(k + c);
    }
    return s;
}

// Each byte is read before its output is written, so out may be the same buffer as plain.
ISP_NO_COVERAGE uint32_t ScrambleInto(const uint8_t* plain, uint8_t* out, size_t n) {
    PackageScrambler sc;
    for (size_t i = 0; i < n; ++i) out[i] = sc.scramble(plain[i]);
    return sc.s;
}

}  // namespace isp
