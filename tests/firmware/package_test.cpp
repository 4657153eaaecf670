/*
 * Tests the firmware package format and the isp-pack library: the 16-byte marker, the chip-kind
 * table keyed by package length, the scramble stream and its checksum, the end of an ELF image,
 * and how packages are found in a file. Files are built in memory, written into a TempDir with
 * WriteWholeFile and reopened as a ProgramFile, because FindPackage and ScanPackages read a
 * ProgramFile, not a byte vector. The last test runs BuildProgramFile twice on a minimal ELF host
 * and reads the result back with ListPackages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "firmware/package.h"
#include "firmware/program_file.h"
#include "fw_fixture.h"
#include "tools/isp-pack/packtool.h"

namespace isp {
namespace {

using testing::TempDir;
using Bytes = std::vector<uint8_t>;

// Trial division up to the square root; d * d cannot overflow for the values below 256 used here.
bool IsPrime(unsigned v) {
    if (v < 2) return false;
    for (unsigned d = 2; d * d <= v; ++d)
        if (v % d == 0) return false;
    return true;
}

// Together these checks pin the marker to every prime from 167 to 251 in rising order: both ends
// are fixed, each entry is prime, no prime lies between neighbours, and none lies above 251.
TEST(PackageMarker, SixteenLargestPrimesBelow256) {
    const auto m = PackageMarker();
    EXPECT_EQ(m.front(), 167);
    EXPECT_EQ(m.back(), 251);
    for (size_t i = 0; i < m.size(); ++i) {
        EXPECT_TRUE(IsPrime(m[i])) << int(m[i]);
        if (i > 0) {
            EXPECT_LT(m[i - 1], m[i]);
            for (unsigned v = m[i - 1] + 1u; v < m[i]; ++v) EXPECT_FALSE(IsPrime(v)) << "gap " << v;
        }
    }
    for (unsigned v = m.back() + 1u; v < 256; ++v) EXPECT_FALSE(IsPrime(v));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(PackageMarker, NeverStoredInTheBuiltTool) {
    // isp-pack as built here: an ELF program on Linux, a PE program from the MinGW linker (with
    // its symbol and string tables) in the Windows build.
    const auto m = PackageMarker();
    // ISP_PACK_PATH is the path of the tool as built, given at compile time.
    Bytes file = ReadFile(ISP_PACK_PATH);
    ASSERT_GT(file.size(), 10000u);
    EXPECT_EQ(std::search(file.begin(), file.end(), m.begin(), m.end()), file.end());
    // Nothing is appended to a freshly built program: its image ends at the file's end.
    EXPECT_EQ(ExecutableImageEnd(file), file.size());
}

TEST(ChipKinds, TableByPackageLength) {
    // A package is 4 bytes longer than its image: length 34923 selects kind 19 with image length
    // 34919, whose 64-byte ident block at 34848 ends 7 bytes before the image end.
    const ChipKindRow* k19 = ChipKindForLength(34923);
    ASSERT_NE(k19, nullptr);
    EXPECT_EQ(k19->kind, KindNumber(19));
    EXPECT_EQ(k19->imageLength(), 34919u);
    EXPECT_EQ(k19->identOffset, 34848u);
    EXPECT_EQ(k19->identOffset + 64 + 7, k19->imageLength()) << "seven bytes follow the block";

    // 32772 and 65540 are fallback rows; lengths one off, such as 32771 and 32773, match no row,
    // and neither do 0, 4 and the largest 32-bit value.
    const ChipKindRow* classic = ChipKindForLength(32772);
    ASSERT_NE(classic, nullptr);
    EXPECT_EQ(classic->kind, ChipKind::Classic);
    EXPECT_TRUE(classic->fallback);
    EXPECT_TRUE(ChipKindForLength(65540)->fallback);
    EXPECT_EQ(ChipKindForLength(122884)->identOffset, 240u);

    EXPECT_EQ(ChipKindTable().size(), 30u);
    for (uint32_t n : {0u, 4u, 32771u, 32773u, 0xFFFFFFFFu}) EXPECT_EQ(ChipKindForLength(n), nullptr) << n;
    // Every numbered kind from 1 to 29 must have its own row, found back by ChipKindRowOf.
    for (int k = 1; k <= 29; ++k) {
        ASSERT_NE(ChipKindRowOf(KindNumber(k)), nullptr);
        EXPECT_EQ(ChipKindRowOf(KindNumber(k))->kind, KindNumber(k));
    }
}

TEST(Scrambling, PinnedStreamAndRoundTrip) {
    Bytes stored(16);
    for (size_t i = 0; i < 16; ++i) stored[i] = static_cast<uint8_t>(i);
    // The bytes 0 to 15 and the checksum unscrambled from them are pinned, so any change to the
    // stream fails here.
    const uint32_t s = UnscrambleInPlace(stored.data(), stored.size());
    EXPECT_EQ(stored, (Bytes{0x17, 0xE6, 0xFA, 0xDC, 0xE8, 0xBA, 0x43, 0xC9, 0x24, 0xF0, 0xDD, 0x89,
                             0xF9, 0xCD, 0xCD, 0x25}));
    EXPECT_EQ(s, 0x1167B0B9u);

    Bytes plain(5000);
    // i * 7 + (i >> 8) keeps the 5000-byte pattern from repeating every 256 bytes; the checksum
    // ScrambleInto returns must be the one unscrambling gives back, along with the plain bytes.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    Bytes scrambled(plain.size());
    const uint32_t written = ScrambleInto(plain.data(), scrambled.data(), plain.size());
    Bytes back = scrambled;
    EXPECT_EQ(UnscrambleInPlace(back.data(), back.size()), written);
    EXPECT_EQ(back, plain);
    // One flipped bit changes the checksum.
    scrambled[1234] ^= 0x10;
    EXPECT_NE(UnscrambleInPlace(scrambled.data(), scrambled.size()), written);
}

// A minimal little-endian ELF64 file: header, one section of `body` bytes at offset 64, and the
// section-header table (null section + that section) after it.
Bytes MiniElf(const Bytes& body) {
    Bytes f(64, 0);
    // e_ident: class 2 is 64-bit, data 1 is little-endian, version 1.
    f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F', f[4] = 2, f[5] = 1, f[6] = 1;
    const uint64_t shoff = 64 + body.size();
    // e_shoff, at offset 40, places the section-header table right after the body.
    for (int i = 0; i < 8; ++i) f[40 + i] = static_cast<uint8_t>(shoff >> (8 * i));
    f[52] = 64;              // e_ehsize
    f[58] = 64;              // e_shentsize
    f[60] = 2;               // e_shnum
    f.insert(f.end(), body.begin(), body.end());
    Bytes sh(128, 0);
    sh[64 + 4] = 1;  // SHT_PROGBITS
    // The section's sh_offset (entry byte 24) is 64 and its sh_size (byte 32) is the body length,
    // so the data covers exactly the body.
    sh[64 + 24] = 64;
    for (int i = 0; i < 8; ++i) sh[64 + 32 + i] = static_cast<uint8_t>(body.size() >> (8 * i));
    f.insert(f.end(), sh.begin(), sh.end());
    return f;
}

TEST(ExecutableImageEnd, ElfAndOtherFiles) {
    const Bytes elf = MiniElf(Bytes(100, 0xAA));
    // The image ends at the section-header table's end: 64 + 100 + 2 * 64 = 292; the 500 bytes
    // appended below do not move it.
    EXPECT_EQ(ExecutableImageEnd(elf), 64u + 100u + 128u);
    Bytes appended = elf;
    appended.resize(appended.size() + 500, 0x55);
    EXPECT_EQ(ExecutableImageEnd(appended), 64u + 100u + 128u);

    // A file that is not ELF gives 0, so a search covers it from its start; headers that lie give
    // the file size, so nothing is searched.
    EXPECT_EQ(ExecutableImageEnd(Bytes{'j', 'u', 'n', 'k'}), 0u);
    EXPECT_EQ(ExecutableImageEnd(Bytes{}), 0u);
    // Headers that point past the end of the file: nothing is searched.
    Bytes cut(elf.begin(), elf.begin() + 120);
    EXPECT_EQ(ExecutableImageEnd(cut), cut.size());
    // A header size past the end of the file.
    Bytes bigHeader = elf;
    // e_ehsize becomes 0x4040, far past the 292-byte file.
    bigHeader[53] = 0x40;
    EXPECT_EQ(ExecutableImageEnd(bigHeader), bigHeader.size());
    // An absurd section count cannot make the reader allocate the world.
    Bytes huge = elf;
    // e_shnum 0xFFFF times 64-byte entries is about 4 MB, past the file, so the file size comes
    // back.
    huge[60] = 0xFF, huge[61] = 0xFF;
    EXPECT_EQ(ExecutableImageEnd(huge), huge.size());
}

TEST(FindPackage, SearchRules) {
    TempDir dir;
    const auto m = PackageMarker();
    struct Case {
        size_t markerAt;
        size_t after;  // bytes after the marker
        bool found;
    };
    // Markers that straddle the first read blocks, and the rule that 8 bytes must follow.
    const std::vector<Case> cases = {
        {0, 8, true}, {4096 - 8, 100, true}, {4096 + 16384 - 3, 100, true}, {50, 7, false},
    };
    for (const auto& c : cases) {
        Bytes f(c.markerAt, 0x11);
        f.insert(f.end(), m.begin(), m.end());
        f.resize(f.size() + c.after, 0);
        // N, the 4-byte length after the 16-byte marker, gets low byte 0x34, which FindPackage
        // must report in at.n.
        f[c.markerAt + 16] = 0x34;  // N low byte
        std::string error;
        ASSERT_TRUE(pack::WriteWholeFile(dir.file("f"), f, error));
        ProgramFile pf;
        ASSERT_TRUE(pf.open(dir.file("f")));
        PackageLocation at;
        // Searches from offset 0 for package 1; the cases put markers across the 4096 and 4096 +
        // 16384 boundaries, and the 7-byte case fails because 8 bytes must follow a marker.
        SearchResult r = FindPackage(pf, 0, 1, m, at);
        EXPECT_EQ(r == SearchResult::Found, c.found) << c.markerAt;
        if (c.found) {
            EXPECT_EQ(at.marker, c.markerAt);
            EXPECT_EQ(at.n, 0x34u);
        }
    }
}

TEST(ScanPackages, OneWalkFindsWhatFindPackageFindsForEveryIndex) {
    TempDir dir;
    const auto m = PackageMarker();
    // A package header stating length n, followed by `body` zero bytes (n unless given).
    auto pkg = [&](uint32_t n, std::optional<size_t> body = std::nullopt) {
        // A package is the marker, a little-endian length n, then `body` zero bytes, 20 + n bytes
        // in all unless body is given.
        Bytes p(m.begin(), m.end());
        p.resize(p.size() + 4 + body.value_or(n), 0);
        WriteLe32(&p[kMarkerSize], n);
        return p;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes junk(37, 0x11);
    Bytes markerInBody = pkg(60);
    std::copy(m.begin(), m.end(), markerInBody.begin() + 30);
    struct Case {
        const char* what;
        Bytes file;
        std::vector<uint64_t> markers;
    };
    // Traced offsets: pkg(30) is 50 bytes, so after 37 junk bytes the markers are 37, 87 and 87 +
    // 28 = 115; the walk jumps over each body, which is how the marker copied into markerInBody at
    // 30 is skipped and the next one found at 80; after the 0x7FFFFFFF length the walk stops at
    // 30, and the third package at 60 is never reached; pkg(0, 3) leaves only 7 bytes after its
    // marker.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"three after junk", cat({junk, pkg(30), pkg(8), pkg(100)}), {37, 87, 115}},
        {"junk between packages", cat({pkg(30), junk, pkg(12), junk, pkg(8)}), {0, 87, 156}},
        {"a marker inside a package body is skipped", cat({markerInBody, pkg(8)}), {0, 80}},
        {"a length past the end ends the walk", cat({pkg(10), pkg(0x7FFFFFFF, 10), pkg(8)}), {0, 30}},
        {"a last marker with 7 bytes after it", cat({pkg(8), pkg(0, 3)}), {0}},
    };
    for (const auto& c : cases) {
        std::string error;
        ASSERT_TRUE(pack::WriteWholeFile(dir.file("f"), c.file, error));
        ProgramFile pf;
        ASSERT_TRUE(pf.open(dir.file("f")));
        std::vector<PackageLocation> found;
        // A limit of 0xFFFF reaches every package; the walk ends as NotFound even when it found
        // some.
        EXPECT_EQ(ScanPackages(pf, 0, m, 0xFFFF, found), SearchResult::NotFound) << c.what;
        std::vector<uint64_t> markers;
        for (const auto& at : found) markers.push_back(at.marker);
        EXPECT_EQ(markers, c.markers) << c.what;
        // FindPackage must agree with the one walk for every index, and find nothing for the two
        // indices past the last package.
        for (unsigned k = 1; k <= found.size() + 2; ++k) {
            PackageLocation at;
            const SearchResult r = FindPackage(pf, 0, k, m, at);
            ASSERT_EQ(r == SearchResult::Found, k <= found.size()) << c.what << " " << k;
            if (r == SearchResult::Found) {
                EXPECT_EQ(at, found[k - 1]) << c.what << " " << k;
            }
        }
        if (found.size() > 1) {
            std::vector<PackageLocation> first;
            // With a limit of 1 the walk stops after the first package.
            EXPECT_EQ(ScanPackages(pf, 0, m, 1, first), SearchResult::NotFound) << c.what;
            EXPECT_EQ(first, std::vector<PackageLocation>{found[0]}) << c.what;
        }
    }
}

TEST(PackTool, ProgramFileDropsEarlierPackagesAndLists) {
    TempDir dir;
    const Bytes elf = MiniElf(Bytes(300, 0x42));
    std::vector<Bytes> first = {testing::Image(193), testing::Image(146, "2.10", ChipKind::Classic)};
    Bytes once, twice;
    std::string error;
    ASSERT_TRUE(pack::BuildProgramFile(elf, first, once, error)) << error;
    // Packing the result again drops the earlier two packages: the appended offset is still the
    // ELF size and only the new package is listed.
    ASSERT_TRUE(pack::BuildProgramFile(once, {testing::Image(27, "1.12", KindNumber(29))}, twice, error));
    EXPECT_EQ(pack::AppendOffset(twice), elf.size());
    ASSERT_TRUE(pack::WriteWholeFile(dir.file("prog"), twice, error));

    std::vector<pack::ListedPackage> list;
    ASSERT_TRUE(pack::ListPackages(dir.file("prog"), list, error)) << error;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].offset, elf.size());
    EXPECT_EQ(list[0].type, 27);
    EXPECT_EQ(list[0].kind, KindNumber(29));
    EXPECT_TRUE(list[0].checksumOk);
    EXPECT_EQ(list[0].version.substr(0, 6), " v1.12");

    Bytes bad;
    // 1000 bytes matches no chip-kind length, so BuildPackage fails with that message.
    EXPECT_FALSE(pack::BuildPackage(Bytes(1000), bad, error));
    EXPECT_NE(error.find("fits no chip kind"), std::string::npos);
}

}  // namespace
}  // namespace isp
