/*
 * Tests the decoding of 64-byte firmware signature blocks and the identification of firmware from
 * a block or a checksum. The helpers build blocks of formats 1 to 6 with their checksums filled in
 * by Sum. Parse runs ParseSignature into a Parsed whose fields start at sentinels, and Valid
 * checks the origin that IdentOrigin reads from the resulting text. Later cases fold
 * IdentChecksum, search language names in text, let IdentifyFirmware choose between a valid block
 * and the known-build table, and walk every entry of that table.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "devices/known_builds.h"
#include "devices/signature.h"

namespace isp {
namespace {

using Block = std::array<uint8_t, 64>;

// Builds the two-byte prefix that the expected texts begin with: a type byte, then an origin,
// which the cases below set to 3 for a decoded block, 1 for unknown, 2 for a known build and 0 for
// the prototype.
std::string Head(uint8_t typeByte, uint8_t origin) { return std::string{char(typeByte), char(origin)}; }

// Callers keep at + s.size() within the 64 bytes of the block.
void Put(Block& b, size_t at, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<uint8_t>(s[i]);
}

// Sums the inclusive range from..to modulo 256; for example, three bytes of 0x80 sum to 0x180,
// which truncates to 0x80.
uint8_t Sum(const Block& b, size_t from, size_t to) {
    unsigned s = 0;
    for (size_t i = from; i <= to; ++i) s += b[i];
    return static_cast<uint8_t>(s);
}

// Pads with spaces or cuts to exactly 32 characters, so "abc" becomes "abc" followed by 29 spaces.
std::string Name32(const std::string& s) { return (s + std::string(32, ' ')).substr(0, 32); }

// Format 3 or 4: type byte, "d.dd yyyy-mm-dd", space, 32-byte name; format 4 adds a language.
Block Format34(uint8_t format, uint8_t type, const std::string& name, uint8_t language = 255) {
    // Bytes 2..17 hold the 16-character version and date, and bytes 18..49 hold the name. The
    // checksum covers only bytes 1..17, never the name; format 4 adds the language to it.
    Block b{};
    b[0] = format;
    b[1] = type;
    Put(b, 2, "1.23 2020-05-06 ");
    Put(b, 18, Name32(name));
    if (format == 3) {
        b[50] = Sum(b, 1, 17);
    } else {
        b[50] = language;
        b[51] = static_cast<uint8_t>(Sum(b, 1, 17) + language);
    }
    return b;
}

// Byte 1 is the language and bytes 2..3 the big-endian 16-bit type, so 0x0106 gives 0x01 then
// 0x06. Bytes 20..51 hold the name, and the checksum at 52 covers bytes 0..19, the format byte
// included.
Block Format5(uint16_t type, uint8_t language, const std::string& name) {
    Block b{};
    b[0] = 5;
    b[1] = language;
    b[2] = static_cast<uint8_t>(type >> 8);
    b[3] = static_cast<uint8_t>(type);
    Put(b, 4, "2.05 2013-04-01 ");
    Put(b, 20, Name32(name));
    b[52] = Sum(b, 0, 19);
    return b;
}

// The version and date are 14 digits with no separators at bytes 4..17; the name sits at bytes
// 18..49 and the checksum at 50 covers bytes 0..17.
Block Format6(uint16_t type, uint8_t language, const std::string& name) {
    Block b{};
    b[0] = 6;
    b[1] = language;
    b[2] = static_cast<uint8_t>(type >> 8);
    b[3] = static_cast<uint8_t>(type);
    Put(b, 4, "10420220240229");  // 1, 04, 202, 2024, 02, 29
    Put(b, 18, Name32(name));
    b[50] = Sum(b, 0, 17);
    return b;
}

// The defaults are values that a decode does not produce here, so a test can see that
// ParseSignature assigned both fields.
struct Parsed {
    std::string text;
    uint16_t type = 0xBEEF;
    uint8_t language = 77;
};

Parsed Parse(const Block& b) {
    Parsed p;
    ParseSignature(b, p.text, p.type, p.language);
    return p;
}

bool Valid(const Parsed& p) { return IdentOrigin(p.text) == kOriginBlock; }

TEST(IdentChecksum, FoldsWorkedExamples) {
    IdentChecksum abc;
    for (char c : std::string("abc")) IdentChecksumStep(abc, static_cast<uint8_t>(c));
    EXPECT_EQ(abc.h, 0xC9);
    EXPECT_EQ(abc.l, 0x6F);

    // 128 bytes of 0xFF fold to 0x9BBE, the one key that the table maps to the prototype word.
    IdentChecksum erased;
    std::vector<uint8_t> ff(128, 0xFF);
    erased.fold(ff);
    EXPECT_EQ(erased.value(), 0x9BBE);
    EXPECT_EQ(LookupKnownBuild(erased.value()), kBuildPrototype);

    IdentChecksum other{0x12, 0x34};  // another start value, as the link uses
    other.step(0x00);
    EXPECT_EQ(other.h, 0x2D);  // rotl(0x12) = 0x24, + 0 + 9
    EXPECT_EQ(other.l, 0x1F);  // 0x34 + 0x5B = 0x8F, xor 0, rotated
}

TEST(ParseSignature, Format1And2) {
    Block f1{};
    f1[0] = 1;
    Put(f1, 1, "2.05");
    // The format-1 checksum is the plain sum of the version bytes: 0x32 + 0x2E + 0x30 + 0x35 =
    // 0xC5.
    f1[5] = 0xC5;
    Parsed p = Parse(f1);
    EXPECT_EQ(p.text, Head(0, 3) + "2.05");
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.language, 255);

    f1[5] = 0xC4;  // checksum off by one
    p = Parse(f1);
    EXPECT_EQ(p.text, Head(0, 1) + "unknown");
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.language, 255);

    Block f2{};
    f2[0] = 2;
    Put(f2, 1, "3.10 2019-12-31");
    f2[16] = Sum(f2, 1, 15);
    EXPECT_EQ(Parse(f2).text, Head(0, 3) + "3.10 2019-12-31");
    f2[10] = '/';  // the date separator is checked
    // The checksum is recomputed, so only the separator check can refuse the block.
    f2[16] = Sum(f2, 1, 15);
    EXPECT_FALSE(Valid(Parse(f2)));
}

TEST(ParseSignature, Format5TypeAndLanguageFromName) {
    // Language 255 in the block sends the decoder to the name, where "english" yields 1, and the
    // type 0x00C1 reads as 193.
    Parsed p = Parse(Format5(0x00C1, 255, "expander english edition"));
    ASSERT_TRUE(Valid(p));
    EXPECT_EQ(p.type, 193);
    EXPECT_EQ(static_cast<uint8_t>(p.text[0]), 0xC1);
    EXPECT_EQ(p.language, 1);
    EXPECT_EQ(p.text.substr(2), "2.05 2013-04-01 " + Name32("expander english edition"));

    // A stated language wins over the name.
    EXPECT_EQ(Parse(Format5(0x0106, 4, "english")).language, 4);
    // The 16-bit code keeps its high byte; the type byte is the low byte.
    p = Parse(Format5(0x0106, 255, "x"));
    // 0x0106 is 262 as a whole, while the type byte at the front of the text keeps only the low
    // byte, 0x06.
    EXPECT_EQ(p.type, 262);
    EXPECT_EQ(static_cast<uint8_t>(p.text[0]), 0x06);
}

TEST(ParseSignature, ZeroAtNameEnd) {
    struct Case {
        Block block;
        size_t at;
        bool valid;
    };
    std::vector<Case> cases = {
        {Format34(3, 7, "keypad"), 49, true},
        {Format34(4, 7, "keypad", 2), 49, true},
        {Format5(193, 1, "x"), 51, true},
        {Format6(193, 1, "x"), 49, false},
        {Format5(193, 1, "x"), 40, false},  // only the last name byte is forgiven
    };
    // None of these checksums covers the name, so the zero can only affect the printable-character
    // check. It is accepted at the last name byte of formats 3, 4 and 5 (offsets 49 and 51), but
    // not in format 6 and not in the middle of a name.
    for (auto& c : cases) {
        c.block[c.at] = 0;
        Parsed p = Parse(c.block);
        EXPECT_EQ(Valid(p), c.valid) << "format " << int(c.block[0]) << " offset " << c.at;
        if (c.valid) {
            EXPECT_EQ(p.text.back(), ' ') << "the replaced byte is carried as a space";
        }
    }
}

TEST(ParseSignature, Formats3To6) {
    Parsed p3 = Parse(Format34(3, 21, "Keypad polish"));
    ASSERT_TRUE(Valid(p3));
    EXPECT_EQ(p3.type, 21);
    EXPECT_EQ(p3.language, 0);
    // The 16-character version and date plus the 32-byte name make 48 bytes after the head.
    EXPECT_EQ(p3.text.size(), 2u + 48u);

    Parsed p4 = Parse(Format34(4, 21, "Keypad polish", 255));
    EXPECT_EQ(p4.language, 0) << "255 falls back to the name search";
    EXPECT_EQ(Parse(Format34(4, 21, "Keypad polish", 6)).language, 6);

    // The format-3 checksum does not cover the name: a changed name stays valid.
    Block b3 = Format34(3, 21, "abc");
    b3[30] = 'Z';
    EXPECT_TRUE(Valid(Parse(b3)));

    Parsed p6 = Parse(Format6(0x00C5, 255, "Name"));
    ASSERT_TRUE(Valid(p6));
    EXPECT_EQ(p6.type, 197);
    EXPECT_EQ(p6.text.substr(2), "1.04.202 2024-02-29 " + Name32("Name"));
    // The 14 digits are printed with separators as 20 characters, which with the 32-byte name
    // makes 52.
    EXPECT_EQ(p6.text.size(), 2u + 52u);

    Block bad6 = Format6(197, 1, "Name");
    bad6[9] = 'x';
    // With the checksum recomputed, only the non-digit in the version field makes the block
    // invalid.
    bad6[50] = Sum(bad6, 0, 17);
    EXPECT_FALSE(Valid(Parse(bad6)));
}

TEST(ParseSignature, RejectsBrokenBlocks) {
    std::vector<Block> broken;
    Block f5 = Format5(193, 1, "x");
    Block b = f5;
    b[52]++;
    broken.push_back(b);  // checksum off by one
    b = f5;
    b[25] = 0x1F;
    broken.push_back(b);  // unprintable name byte
    b = f5;
    b[0] = 7;
    broken.push_back(b);  // no such format
    b = f5;
    b[0] = 0;
    broken.push_back(b);
    for (const auto& blk : broken) {
        Parsed p = Parse(blk);
        EXPECT_EQ(p.text, Head(0, 1) + "unknown");
        EXPECT_EQ(p.type, 0);
        EXPECT_EQ(p.language, 255);
    }
    // A block of the wrong length is never decoded.
    std::vector<uint8_t> shortBlock(f5.begin(), f5.begin() + 63);
    Parsed p;
    ParseSignature(shortBlock, p.text, p.type, p.language);
    EXPECT_EQ(IdentOrigin(p.text), kOriginUnknown);
}

TEST(LanguageFromText, LastMatchWinsAsciiOnly) {
    struct Case {
        std::string text;
        uint8_t start, expected;
    };
    std::vector<Case> cases = {
        {"ENGLISH and POLISH", 255, 1},
        {"slovenian", 255, 19},
        {"no language here", 255, 255},
        {"no language here", 7, 7},
        {"bulgarian FINNISH", 255, 24},
        {"Ir\xC9LAND", 255, 255},  // a non-ASCII letter is not upper-cased into a match
    };
    // Matching ignores ASCII case only; when no name matches, the start value is kept.
    for (const auto& c : cases) {
        uint8_t lang = c.start;
        LanguageFromText(c.text, lang);
        EXPECT_EQ(lang, c.expected) << c.text;
    }
    EXPECT_EQ(LanguageNames().size(), 25u);
    EXPECT_EQ(LanguageNames()[19], "SLOVENIAN");
}

TEST(IdentifyFirmware, BlockThenKnownBuild) {
    struct Case {
        uint16_t checksum;
        std::string text;
        uint8_t clock24;
    };
    std::vector<Case> cases = {
        {0x9BBE, Head(0, 0) + "prototype", 1},
        {0x0000, Head(0, 2) + "2.01 24MHz", 1},
        {0x8F20, Head(0, 2) + "1.00 12MHz", 0},
        {0xCCD8, Head(0, 2) + "9.59 12MHz", 0},
        {0xFFF1, Head(0, 1) + "unknown", 1},
    };
    // An all-zero block has format 0 and fails to parse, so the checksum alone decides. For
    // example, 0x8F20 maps to word 0x0100: bit 15 is clear, giving 12 MHz and clock 0, and the
    // nibbles 1, 0, 0 read as "1.00".
    Block invalid{};
    for (const auto& c : cases) {
        std::string text;
        uint8_t lang = 9, clock = 9;
        uint16_t type = 55;
        IdentifyFirmware(invalid, c.checksum, text, lang, clock, type);
        EXPECT_EQ(text, c.text) << std::hex << c.checksum;
        EXPECT_EQ(clock, c.clock24);
        EXPECT_EQ(lang, 255);
        EXPECT_EQ(type, 0) << "the failed parse set the type";
    }
    // An empty block skips the parse: the caller's type stays.
    std::string text;
    uint8_t lang = 0, clock = 0;
    uint16_t type = 55;
    // Here 0x52CD maps to 0x8100: bit 15 set means 24 MHz, with the digits 1.00.
    IdentifyFirmware({}, 0x52CD, text, lang, clock, type);
    EXPECT_EQ(type, 55);
    EXPECT_EQ(text, Head(0, 2) + "1.00 24MHz");

    // A valid block decides, whatever the checksum.
    IdentifyFirmware(Format5(146, 255, "x"), 0x8F20, text, lang, clock, type);
    EXPECT_EQ(IdentOrigin(text), kOriginBlock);
    EXPECT_EQ(type, 146);
    EXPECT_EQ(clock, 1);
}

TEST(BuildWordText, DigitsAndUnprintableNibbles) {
    // Bit 15 is not part of the text; each of the three low nibbles is printed as a digit, or "?"
    // when it is above 9.
    EXPECT_EQ(BuildWordText(0x8959), "9.59");
    EXPECT_EQ(BuildWordText(0x0A0F), "?.0?");
}

TEST(IdentTextBytes, ClampsAtTheEnd) {
    std::string t = Head(0, 3) + "2.05";
    // Offsets count from the start of the whole text, head included, and the length is clamped to
    // what is left: "2.05" occupies offsets 2..5, so offset 4 gives "05".
    EXPECT_EQ(IdentTextBytes(t, 4, 13), "05");
    EXPECT_EQ(IdentTextBytes(t, 6, 13), "");
    EXPECT_EQ(IdentTextBytes(t, 99, 1), "");
}

TEST(KnownBuildTable, KeepsEveryInvariant) {
    auto table = KnownBuildTable();
    // 1081 entries: 2 clocks × 9 majors × 60 minor values, plus the one prototype.
    ASSERT_EQ(table.size(), 1081u);
    EXPECT_EQ(table.front().key, 0x0000);
    EXPECT_EQ(table.back().key, 0xFFF0);

    std::set<uint16_t> words;
    int prototypes = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(table[i - 1].key, table[i].key) << "keys sorted and distinct";
        }
        const uint16_t w = table[i].word;
        if (w == kBuildPrototype) {
            ++prototypes;
            EXPECT_EQ(table[i].key, 0x9BBE);
            continue;
        }
        // Only bit 15, the clock, and the three digit nibbles may be set.
        EXPECT_EQ(w & 0x7000, 0) << std::hex << w;
        const int major = w >> 8 & 0xF, tens = w >> 4 & 0xF, units = w & 0xF;
        EXPECT_TRUE(major >= 1 && major <= 9 && tens <= 5 && units <= 9) << std::hex << w;
        EXPECT_TRUE(words.insert(w).second) << "one key per version and clock: " << std::hex << w;
        EXPECT_EQ(LookupKnownBuild(table[i].key), w);
        EXPECT_EQ(KnownBuildKey(w), table[i].key);
    }
    EXPECT_EQ(prototypes, 1);
    EXPECT_EQ(words.size(), 2u * 9u * 60u) << "every version 1.00..9.59 at both clocks";

    const std::vector<KnownBuild> telling = {{0x0000, 0x8201}, {0x52CD, 0x8100}, {0x8F20, 0x0100},
                                             {0xCCD8, 0x0959}, {0xEECC, 0x8959}, {0x9BBE, 0xFFFF}};
    for (const auto& r : telling) EXPECT_EQ(LookupKnownBuild(r.key), r.word) << std::hex << r.key;
    EXPECT_EQ(LookupKnownBuild(0xFFFF), kBuildUnknown);
    EXPECT_EQ(KnownBuildKey(0x0A00), std::nullopt);
}

}  // namespace
}  // namespace isp
