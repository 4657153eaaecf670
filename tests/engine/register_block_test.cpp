// Decoding the module's register block into region text and letter.
#include <gtest/gtest.h>

#include "engine/module_entry/register_block.h"

namespace isp {
namespace {

// Builds a 12-byte reply: "REG", the eight register bytes at offsets 3 to 10, and the end byte at
// 11, which is 0xAA unless `last` sets another.
Bytes Block(const std::array<uint8_t, 8>& regs, uint8_t last = 0xAA) {
    Bytes b(12);
    b[0] = 'R';
    b[1] = 'E';
    b[2] = 'G';
    std::copy(regs.begin(), regs.end(), b.begin() + 3);
    b[11] = last;
    return b;
}

TEST(RegisterBlock, DecodesKnownAndUnknownValues) {
    struct Case {
        Bytes reply;
        std::string text;
        uint32_t code;
    };
    // The decoder needs the "REG" prefix, exactly 12 bytes and 0xAA at the end; without any one of
    // these the result is empty text and code 0. Known values add " = " and the letter. An unknown
    // value keeps its hex text with code '?', while all 0xFF gives nothing.
    const Case cases[] = {
        {Block({{0x01, 0, 0, 0, 0, 0, 0, 0}}), "0100000000000000 = W", 'W'},
        {Block({{0xFE, 0xFF, 0x03, 0, 0, 0, 0, 0}}), "FEFF030000000000 = B", 'B'},
        {Block({{0, 0, 0xFC, 0xFF, 0x07, 0, 0, 0}}), "0000FCFF07000000 = G", 'G'},
        {Block({{0, 0, 0, 0, 0xF8, 0xFF, 0x7F, 0}}), "00000000F8FF7F00 = Y", 'Y'},
        {Block({{0xAB, 0xCD, 0, 0, 0, 0, 0, 0x1E}}), "ABCD00000000001E", '?'},
        {Block({{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}), "", 0},
        {Block({{0x01, 0, 0, 0, 0, 0, 0, 0}}, 0xAB), "", 0},                           // no end mark
        {Bytes{'R', 'E', 'X', 1, 0, 0, 0, 0, 0, 0, 0, 0xAA}, "", 0},                   // no "REG"
        {Bytes{'R', 'E', 'G', 1, 0, 0, 0, 0, 0, 0, 0xAA}, "", 0},                      // 11 bytes
    };
    for (const auto& c : cases) {
        const RegionInfo info = DecodeRegisterBlock(c.reply);
        EXPECT_EQ(info.text, c.text);
        EXPECT_EQ(info.code, c.code);
    }
}

}  // namespace
}  // namespace isp
