// Expected block check values and command letters of every comparison layout.
#include <gtest/gtest.h>

#include "engine/compare/compare.h"
#include "devices/signature.h"

namespace isp {
namespace {

// Big-endian bytes of a 32-bit value, so 0x0000045E gives 00 00 04 5E, the order the expected
// values are compared in.
std::array<uint8_t, 4> HighFirst(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

TEST(BlockSum32, WorkedValues) {
    const std::vector<uint8_t> ff(128, 0xFF);
    EXPECT_EQ(BlockSum32(0, ff), 0xF6142BADu);
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(BlockSum32(0, abc), 0x0000045Eu);
    // The start value matters (it is the block's address).
    EXPECT_NE(BlockSum32(0x80, ff), 0xF6142BADu);
}

class ExpectedValues : public ::testing::Test {
protected:
    // An image with a distinct pattern in every block and distinct stored-table entries.
    std::vector<uint8_t> image = [] {
        // 2145856 bytes is kind 15's image, its package length 2145860 less 4, the longest in the
        // length table.
        std::vector<uint8_t> v(2145856);
        // Truncated to a byte, i x 7 + i / 256 makes neighbouring blocks and table entries differ.
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        return v;
    }();
    // Block b is the 128 bytes from offset b x 128.
    std::span<const uint8_t> block(uint32_t b) { return std::span(image).subspan(b * 128, 128); }
    // A stored entry is 4 bytes at table + 4b, read last byte first; kind 1 block 3 reads bytes
    // 0x700C to 0x700F in reverse.
    std::array<uint8_t, 4> stored(uint32_t table, uint32_t b) {
        const size_t at = table + b * 4;
        return {image[at + 3], image[at + 2], image[at + 1], image[at]};
    }
};

// Block 1 is filled with 0xFF so the expected short check is a fixed four-byte value.
TEST_F(ExpectedValues, ShortCheckFoldsTheBlockAndCarriesItsComplement) {
    std::fill(image.begin() + 128, image.begin() + 256, 0xFF);
    const auto e = ExpectedForBlock(*ChipRowByNumber(kClassicKind), image, 1, false);
    EXPECT_TRUE(e.shortCheck);
    EXPECT_EQ(e.bytes, (std::array<uint8_t, 4>{0x9B, 0xBE, 0x64, 0x41}));
}

// Stored values come from tables at 0x7000, 0x1FC000, 0x8400 and 0x20800; computed ones start
// BlockSum32 at the block's address as sent, e.g. kind 17 block 2 at 2 x 128 + 0x8700 = 0x8800,
// and kind 16 block 9500 at 0x128E00 - 0x124600 = 0x4800.
TEST_F(ExpectedValues, EachLayoutTakesItsValueFromTheRightPlace) {
    struct Case {
        int kind;
        uint32_t block;
        bool verify;
        std::array<uint8_t, 4> want;
    };
    const Case cases[] = {
        {1, 3, false, stored(0x7000, 3)},
        {15, 16255, true, stored(0x1FC000, 16255)},
        {19, 255, true, stored(0x8400, 255)},
        {22, 1039, true, stored(0x20800, 1039)},
        // Computed, started at the address as sent.
        {17, 2, false, HighFirst(BlockSum32(2 * 128 + 0x8700, block(2)))},
        // 725320: stored below 1984 in the compare pass, computed from 2016 and in the verify pass.
        {9, 100, false, stored(0xAF200, 100)},
        {9, 1983, false, stored(0xAF200, 1983)},
        {9, 2016, false, HighFirst(BlockSum32(2016 * 128, block(2016)))},
        {9, 100, true, HighFirst(BlockSum32(100 * 128, block(100)))},
        // 1266868: stored below block 9500 in both passes, computed from it.
        {16, 9499, false, stored(0x12C000, 9499)},
        {16, 9499, true, stored(0x12C000, 9499)},
        {16, 9500, true, HighFirst(BlockSum32(9500 * 128 - 0x124600, block(9500)))},
        {16, 9599, true, HighFirst(BlockSum32(9599 * 128 - 0x124600, block(9599)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " block " + std::to_string(c.block) +
                     (c.verify ? " verify" : " compare"));
        const auto e = ExpectedForBlock(*ChipRowByNumber(c.kind), image, c.block, c.verify);
        // None of these layouts uses the short check.
        EXPECT_FALSE(e.shortCheck);
        EXPECT_EQ(e.bytes, c.want);
    }
}

// Kind 9 switches from L to C at 1984 in the compare pass and uses C throughout the verify pass;
// on kinds 1 and 16 the type decides, types 26 and 100 taking C in the verify pass where type 1
// takes L.
TEST(CompareLetters, LettersAndSkippedBlocks) {
    const ChipRow& split = *ChipRowByNumber(9);
    const ChipRow& plain = *ChipRowByNumber(1);
    const ChipRow& mill = *ChipRowByNumber(16);
    struct Case {
        const ChipRow* row;
        uint32_t block;
        bool verify;
        uint16_t type;
        char letter;
    };
    const Case cases[] = {
        {&split, 1983, false, 1, 'L'}, {&split, 1984, false, 1, 'C'}, {&split, 2016, false, 1, 'C'},
        {&split, 0, true, 1, 'C'},     {&plain, 5, false, 26, 'L'},   {&plain, 5, true, 26, 'C'},
        {&plain, 5, true, 1, 'L'},     {&mill, 9550, true, 1, 'L'},   {&mill, 9550, true, 100, 'C'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.row->kind) + " block " + std::to_string(c.block));
        EXPECT_EQ(CompareLetter(*c.row, c.block, c.verify, c.type), c.letter);
    }
    // The compare pass of 725320 steps over 1984..2015; the verify pass does not.
    EXPECT_EQ(NextCompareBlock(split, 1983, false), 1983u);
    EXPECT_EQ(NextCompareBlock(split, 1984, false), 2016u);
    EXPECT_EQ(NextCompareBlock(split, 2015, false), 2016u);
    EXPECT_EQ(NextCompareBlock(split, 1984, true), 1984u);
    EXPECT_EQ(NextCompareBlock(mill, 1984, false), 1984u);
}

}  // namespace
}  // namespace isp
