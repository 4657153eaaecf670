// The chip table: row invariants, block address fields, reply times, ready replies, unlock keys.
#include <gtest/gtest.h>

#include "engine/isp_module/chip_table.h"

namespace isp {
namespace {

// Package length N, image offset of the identification block (where the image's data ends).
struct LengthCase {
    // Kind number the length must resolve to; the last entry uses kClassicKind in place of a
    // number.
    int kind;
    // Package length handed to ChipRowForLength; the test takes the image as 4 bytes shorter, so
    // 32772 gives a 32768-byte image for the classic kind.
    uint32_t n;
    // Checked only when it lies at or past the row's table offset; small values such as 240, 68
    // and 0 sit before any table and skip that check.
    uint32_t identOffset;
};
// One entry for each kind 1 to 29 plus the classic kind, so every row is reached through its
// length at least once.
const LengthCase kLengths[] = {
    {1, 29636, 29568},     {2, 54980, 54912},     {3, 59204, 59136},   {4, 63428, 63360},
    {5, 118340, 118272},   {6, 120452, 120384},   {7, 122884, 240},    {8, 253508, 253440},
    {9, 725320, 725252},   {10, 261956, 261888},  {11, 262088, 262020}, {12, 532292, 532224},
    {13, 1064516, 1064448}, {14, 1068740, 1068672}, {15, 2145860, 2145792}, {16, 1266868, 1266800},
    {17, 6475, 6400},      {18, 8523, 8448},      {19, 34923, 34848},  {20, 105675, 105600},
    {21, 132075, 132000},  {22, 137355, 137280},  {23, 33867, 33792},  {24, 67659, 67584},
    {25, 135243, 135168},  {26, 524292, 68},      {27, 57348, 0},      {28, 28676, 0},
    {29, 65540, 65472},    {kClassicKind, 32772, 32704},
};

// Each length must resolve to one row object that the number lookup and the KindNumber lookup also
// return, and that row's block counts must fit an image of N - 4 bytes cut into 128-byte blocks.
TEST(ChipTable, EveryPackageLengthFindsItsKindAndTheRowFitsItsImage) {
    for (const auto& c : kLengths) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        const ChipRow* row = ChipRowForLength(c.n);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->kind, c.kind);
        // Pointer equality: all three lookups must hand back the same table entry, not merely an
        // equal one.
        EXPECT_EQ(row, ChipRowByNumber(c.kind));
        EXPECT_EQ(row, ChipRowOf(KindNumber(c.kind)));
        const uint32_t imageLength = c.n - 4;
        // Every written block lies inside the image.
        EXPECT_LE(uint32_t(row->blocks) * 128, imageLength);
        // The first written block lies inside the row, the compare pass ends no later than the
        // verify pass, and the verify pass ends no later than the written blocks.
        EXPECT_LT(row->firstBlock, row->blocks);
        EXPECT_LE(row->compareEnd, row->verifyEnd);
        EXPECT_LE(row->verifyEnd, row->blocks);
        // A stored table holds 4 bytes per block, starts at a whole block at the end of the
        // written blocks (kind 19: after the 264 blocks its image holds) and stays inside the image.
        if (row->expected == Expected::Stored || row->expected == Expected::Split) {
            // Kind 19 writes 256 blocks but its table starts after 264 of them, at 264 x 128 =
            // 0x8400.
            const uint32_t tableBlocks = c.kind == 19 ? 264 : row->blocks;
            // The table starts right after the written blocks, so a table at 0x7000 = 224 x 128
            // means 224 written blocks, 0 to 223.
            EXPECT_EQ(row->tableOffset, tableBlocks * 128u);
            // Split layouts keep stored values below their first skipped or computed block.
            uint32_t storedEnd = row->verifyEnd;
            // A split layout's stored values stop at compareSkipFrom when that is set, otherwise
            // at computedFrom, and only the entries below that point have to fit.
            if (row->expected == Expected::Split)
                storedEnd = row->split.compareSkipFrom ? row->split.compareSkipFrom
                                                       : row->split.computedFrom;
            // Four bytes per stored entry: the entries below storedEnd must end inside the image.
            EXPECT_LE(row->tableOffset + 4u * storedEnd, imageLength);
            // When the identification block follows the table, the table must end at or before it,
            // so the two do not overlap.
            if (c.identOffset >= row->tableOffset) {
                EXPECT_LE(row->tableOffset + 4u * storedEnd, c.identOffset);
            }
        }
    }
    // A length one short of the classic 32772 matches no row.
    EXPECT_EQ(ChipRowForLength(32771), nullptr);
    // Unknown kinds and numbers give null rather than some default row.
    EXPECT_EQ(ChipRowOf(ChipKind::None), nullptr);
    EXPECT_EQ(ChipRowByNumber(31), nullptr);
}

// Kind 19's row stays at 256 written blocks even though its stored table sits after 264 blocks.
TEST(ChipTable, KindNineteenKeepsTwoHundredFiftySixBlocks) {
    const ChipRow& row = *ChipRowByNumber(19);
    EXPECT_EQ(row.blocks, 256);
    EXPECT_EQ(row.verifyEnd, 256);
    // The last block written still maps into the upper program area.
    EXPECT_EQ(MappedAddress(row, 255), 255u * 128 + 0x8000);
}

// One expected address field: the bytes AddressBytes should put on the wire for a given block of a
// given kind.
struct AddressCase {
    int kind;
    uint32_t block;
    Bytes wire;
};

// Worked: classic block 255 is at 255 x 128 = 0x7F80, sent low byte first as 80 7F; kind 15 block
// 16255 is at 0x1FBF80, sent high first as 1F BF 80; kind 22 block 1023 is 0x1FF80 + 0x8000 =
// 0x27F80, while block 1024 restarts at 0x4000.
TEST(ChipTable, AddressFieldsOfEveryForm) {
    const AddressCase cases[] = {
        {kClassicKind, 1, {0x80, 0x00}},
        {kClassicKind, 255, {0x80, 0x7F}},
        {29, 511, {0x80, 0xFF}},
        {27, 0, {0x00, 0x10}},            // low byte, then high byte of address + 0x1000
        {27, 447, {0x80, 0xEF}},
        {28, 2, {0x00, 0x81}},            // + 0x8000
        {7, 959, {0x80, 0xDF, 0x01}},     // 3 bytes, low first
        {26, 4095, {0x80, 0xFF, 0x07}},
        {15, 16255, {0x1F, 0xBF, 0x80}},  // 3 bytes, high first
        {1, 3, {0x00, 0x01, 0x80}},
        {17, 0, {0x00, 0x87, 0x00}},      // mapped + 0x8700
        {17, 49, {0x00, 0x9F, 0x80}},
        {18, 20, {0x00, 0x8A, 0x00}},
        {20, 1, {0x00, 0x90, 0x80}},
        {21, 0, {0x00, 0x8C, 0x00}},
        {22, 1023, {0x02, 0x7F, 0x80}},   // + 0x8000 up to block 1023 ...
        {22, 1024, {0x00, 0x40, 0x00}},   // ... then (block - 1024) x 128 + 0x4000
        {22, 1039, {0x00, 0x47, 0x80}},
        {25, 1023, {0x02, 0x7F, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " block " + std::to_string(c.block));
        EXPECT_EQ(AddressBytes(*ChipRowByNumber(c.kind), c.block), c.wire);
    }
}

// The ready text follows only the row's group, while the reply times and the budget flag come from
// the row; kinds 27 and 28 are the only cases here with a 3000 ms plain wait.
TEST(ChipTable, ReadyRepliesAndReplyTimesByGroup) {
    struct Case {
        int kind;
        const char* ready;
        uint32_t plainMs, progressMs;
        bool budget;
    };
    const Case cases[] = {
        {1, "ISP-Ready", 1200, 20000, false},   {14, "ISP-Ready", 1200, 20000, false},
        {9, "ISP ready", 1200, 20000, false},   {11, "ISP ready", 1200, 20000, false},
        {15, "ISP-Ready", 1200, 30000, false},  {16, "ISP ready", 1200, 30000, false},
        {17, "ISP READY", 1200, 10000, false},  {25, "ISP READY", 1200, 10000, false},
        {26, "SP-Ready", 1200, 60000, false},   {27, "ISP READY", 3000, 60000, true},
        {28, "ISP READY", 3000, 60000, true},   {29, "ISP ready", 1200, 1200, true},
        {kClassicKind, "ISP ready", 1200, 1200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        const ChipRow& row = *ChipRowByNumber(c.kind);
        EXPECT_STREQ(ReadyReplyText(row.group), c.ready);
        // With the flag clear the plain wait is returned, with it set the progressMs column; kind
        // 29 and the classic kind use 1200 ms for both.
        EXPECT_EQ(CheckedReplyMs(row, false), c.plainMs);
        EXPECT_EQ(CheckedReplyMs(row, true), c.progressMs);
        EXPECT_EQ(SendsTimeBudget(row), c.budget);
    }
}

// The device type is consulted before the row: type 201 takes the shared key pair even on kind 17,
// which under type 262 gets keys of its own, and types 26, 100 and 105 get empty keys on any kind.
TEST(ChipTable, UnlockKeysByTypeBeforeKind) {
    struct Case {
        uint16_t type;
        int kind;
        Bytes first, second;
        bool keyPair;
    };
    // Five-byte keys shared by several type and kind pairs.
    const Bytes keyA1{0x28, 0x45, 0x67, 0x01, 0x23}, keyA2{0x54, 0xCD, 0xEF, 0x89, 0xAB};
    const Case cases[] = {
        {262, 17, {0x28, 0x8C, 0x9D, 0xAE, 0xBF}, {0x54, 0x13, 0x14, 0x15, 0x16}, false},
        {5, 1, keyA1, keyA2, false},
        {5, 12, keyA1, keyA2, false},
        {201, 17, keyA1, keyA2, false},  // types 201..207 whatever their kind
        {5, 4, {0x28, 0xBF, 0xAE, 0x9D, 0x8C}, {0x54, 0x16, 0x15, 0x14, 0x13}, false},
        {5, 2, {0xCC, 0x23, 0x01, 0x67, 0x45}, {0xCC, 0xAB, 0x89, 0xEF, 0xCD}, true},
        {5, 10, {0xCC, 0x23, 0x01, 0x67, 0x45}, {0xCC, 0xAB, 0x89, 0xEF, 0xCD}, true},
        {5, 26, {0x28, 0x60}, {0x54, 0xD0}, false},
        {26, 26, {}, {}, false},  // types 26, 100, 105 skip the unlock
        {100, 1, {}, {}, false},
        {105, 1, {}, {}, false},
        {5, 5, {}, {}, false},
        {5, kClassicKind, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " kind " + std::to_string(c.kind));
        const UnlockKeys k = UnlockFor(c.type, *ChipRowByNumber(c.kind));
        // Empty expected Bytes mean that half of the unlock has no key at all.
        EXPECT_EQ(k.first.toBytes(), c.first);
        EXPECT_EQ(k.second.toBytes(), c.second);
        // Among these cases keyPair is set only for kinds 2 and 10.
        EXPECT_EQ(k.keyPair, c.keyPair);
    }
}

// Checks each row's finishing bytes, its eraseCount and its eraseSuffix; kind 9 is the only case
// with a nonzero suffix, 0x0B, and kind 29 and the classic kind take an eraseCount of 2.
TEST(ChipTable, FinishingCommandsAndEraseCommandShape) {
    struct Case {
        int kind;
        Bytes finishing;
        int eraseCount;
        uint8_t suffix;
    };
    const Case cases[] = {
        {17, {0x32}, 1, 0}, {19, {0x32}, 1, 0}, {22, {0x32}, 1, 0}, {25, {0x32}, 1, 0},
        {20, {0xCC, 0x56, 0xAE}, 1, 0},
        {21, {}, 1, 0},  // kind 21 has no finishing command
        {13, {0xCC, 0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD}, 1, 0},
        {15, {0xCC, 0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD}, 1, 0},
        {9, {}, 1, 0x0B}, {1, {}, 1, 0}, {29, {}, 2, 0}, {kClassicKind, {}, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        const ChipRow& row = *ChipRowByNumber(c.kind);
        EXPECT_EQ(row.finishing.toBytes(), c.finishing);
        EXPECT_EQ(row.eraseCount, c.eraseCount);
        EXPECT_EQ(row.eraseSuffix, c.suffix);
    }
}

}  // namespace
}  // namespace isp
