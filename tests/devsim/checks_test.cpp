#include <gtest/gtest.h>

#include "bench_host.h"
#include "tools/devsim/checks.h"
#include "tools/devsim/chip_kind.h"

namespace isp::devsim::testing {
namespace {

TEST(DevsimChecks, IdentFoldAndBlockSumMatchTheWorkedExamples) {
    Bytes ff(128, 0xFF), abc = text("abc");
    EXPECT_EQ(identChecksum(abc.data(), abc.size()), 0xC96F);
    EXPECT_EQ(identChecksum(ff.data(), ff.size()), 0x9BBE);
    EXPECT_EQ(blockSum32(ff.data(), ff.size(), 0), 0xF6142BADu);
    EXPECT_EQ(blockSum32(abc.data(), abc.size(), 0), 0x0000045Eu);
}

TEST(DevsimChecks, ShortCheckReplyOfAnErasedBlock) {
    Bytes ff(128, 0xFF);
    EXPECT_EQ(blockCheckReply(*chipKind(kClassicKind), ff.data(), 3), (Bytes{0x9B, 0xBE, 0x64, 0x41}));
    EXPECT_EQ(blockCheckReply(*chipKind(1), ff.data(), 0), (Bytes{0xF6, 0x14, 0x2B, 0xAD}));
}

// Byte vectors worked out by hand from the cipher's definition; they pin the device's decipher
// and the test's encipher at once.
TEST(DevsimChecks, LinkCipherVector) {
    LinkCipher c(0x12345678);
    Bytes got;
    for (uint8_t b = 0; b < 8; ++b) got.push_back(c.encipher(b));
    EXPECT_EQ(got, (Bytes{0x0C, 0xFF, 0x57, 0xAC, 0x55, 0x1C, 0x44, 0x33}));
    EXPECT_EQ(c.state(), 0x3306B7B7u);

    LinkCipher d(0x12345678);
    for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(d.decipher(got[i]), i);
    EXPECT_EQ(d.state(), 0x3306B7B7u);
}

TEST(DevsimChecks, TestFrameBuilderMatchesTheWireExamples) {
    EXPECT_EQ(frame({0x00}), (Bytes{0, 0, 0, 0x01, 0x00, 0x55, 0xE1, 0x02, 0, 0x69}));
    EXPECT_EQ(frame({0x01, 0x02}), (Bytes{0, 0, 0, 0x02, 0x01, 0x02, 0xD4, 0xA4, 0, 0x69}));
    LinkCipher c(0x12345678);
    // Enciphered "Y" under 0x12345678 (only the length goes in clear).
    EXPECT_EQ(frame({'Y'}, &c), (Bytes{0, 0, 0, 0x01, 0x55, 0x60, 0x17, 0, 0x69}));
    // A payload byte that enciphers to 00 is stuffed after enciphering: FC does so here.
    LinkCipher z(0x12345678);
    EXPECT_EQ(frame({0xFC}, &z), (Bytes{0, 0, 0, 0x01, 0x00, 0x55, 0x20, 0x53, 0, 0x69}));
}

TEST(DevsimChecks, AddressMappingRoundTripsAndRejectsHoles) {
    const ChipKindInfo& k22 = *chipKind(22);
    EXPECT_EQ(*k22.addressOf(1023), 0x27F80u);
    EXPECT_EQ(*k22.addressOf(1024), 0x4000u);
    EXPECT_EQ(*k22.blockOf(0x4780), 1039u);
    EXPECT_FALSE(k22.blockOf(0x3F80).has_value());
    // Kind 19 maps nothing above its 256 blocks.
    EXPECT_FALSE(chipKind(19)->addressOf(256).has_value());
    EXPECT_FALSE(chipKind(19)->blockOf(0x4000).has_value());
    // The 32 KiB part ignores address bit 15.
    EXPECT_EQ(*chipKind(kClassicKind)->blockOf(0xFF80), 255u);
}

TEST(DevsimChecks, StoredTablesHoldTheDeviceValues) {
    const ChipKindInfo& k = *chipKind(1);
    std::vector<uint8_t> img(k.imageLength, 0xFF);
    img[5 * 128] = 0x12;
    fillStoredTables(img, k);
    auto r = blockCheckReply(k, img.data() + 5 * 128, 5);
    size_t at = k.tableOffset + 4 * 5;
    EXPECT_EQ(r, (Bytes{img[at + 3], img[at + 2], img[at + 1], img[at]}));
    // Table and identification block do not overlap.
    EXPECT_LE(k.tableOffset + 4 * k.tableBlocks, k.identOffset);
}

}  // namespace
}  // namespace isp::devsim::testing
