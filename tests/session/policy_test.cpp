// The policy's rules on version records and numbers.
#include <gtest/gtest.h>

#include "engine/policy.h"
#include "engine/serial_number.h"

namespace isp {
namespace {

// A version record: type byte, kind, then the text.
std::string Rec(int kind, const std::string& text) { return std::string{'\x01', static_cast<char>(kind)} + text; }

TEST(OlderVersion, Rule) {
    struct Case {
        std::string device, file, module;
        bool older;
    };
    const Case cases[] = {
        // Kind 3 against kind 3: a text without a build number reads as build 000.
        {Rec(3, "2.04 2015-03-01 KEYPAD"), Rec(3, "2.04.001 2015-03-01 KEYPAD"), "106", false},
        {Rec(3, "2.04.001 2015-03-01 KEYPAD"), Rec(3, "2.04 2015-03-01 KEYPAD"), "106", true},
        {Rec(3, "2.04 2015-03-02 X"), Rec(3, "2.04 2015-03-01 X"), "106", true},
        {Rec(3, "2.03 2015-03-01"), Rec(3, "2.04 2015-03-01"), "106", false},
        // Kind 2 against kind 2: the four-character versions.
        {Rec(2, "2.05 24MHz"), Rec(2, "2.04 24MHz"), "106", true},
        {Rec(2, "2.04 24MHz"), Rec(2, "2.04 24MHz"), "106", false},
        // A device of kind 3 against a file of kind 2 is always newer.
        {Rec(3, "1.00 2010-01-01"), Rec(2, "9.59 24MHz"), "106", true},
        // A device of kind 2 against a file of kind 3 only with an old module.
        {Rec(2, "2.05 24MHz"), Rec(3, "2.04 2015-01-01"), "105", true},
        {Rec(2, "2.05 24MHz"), Rec(3, "2.04 2015-01-01"), "106", false},
        // An unknown device version is never newer; short texts do not break the rule.
        {Rec(3, "?.?\? ?\?\?\?-?\?-?\?"), Rec(3, "0.01 2000-01-01"), "106", false},
        {Rec(3, "2"), Rec(3, "1"), "106", true},
        {Rec(1, "unknown"), Rec(3, "1.00 2000-01-01"), "106", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device + " vs " + c.file);
        EXPECT_EQ(FileIsOlder(c.device, c.file, c.module), c.older);
    }
}

TEST(DowngradeFloor, Table) {
    struct Case {
        uint16_t type;
        std::string file;
        bool refused;
    };
    const Case cases[] = {
        {19, Rec(3, "6.14 2020-01-01"), true},
        {19, Rec(3, "6.15 2020-01-01"), false},
        {104, Rec(2, "6.20 24MHz"), true},  // a floor also refuses a file of kind 2
        {1, Rec(2, "0.01 24MHz"), false},   // no floor, no refusal (kind 2 included)
        {103, Rec(3, "1.00 2020-01-01"), true},
        {207, Rec(3, "2.05 2020-01-01"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(FloorRefuses(c.type, c.file), c.refused);
    }
    EXPECT_STREQ(DowngradeFloorOf(19), "6.15");
    EXPECT_EQ(DowngradeFloorOf(1), nullptr);
}

TEST(SerialNumber, StrictParsing) {
    struct Case {
        const char* text;
        std::optional<uint32_t> value;
    };
    const Case cases[] = {{"1", 1u},          {"1048575", 1048575u}, {"1048576", std::nullopt},
                          {"0", std::nullopt}, {"+5", std::nullopt},  {" 5", std::nullopt},
                          {"5x", std::nullopt}, {"", std::nullopt},   {"99999999999", std::nullopt},
                          {"4294967301", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseSerialNumber(c.text), c.value);
    }
    EXPECT_EQ(SerialNumberFromArgs({"3", "FULLAUTO", "SetSN=4711"}), 4711u);
    EXPECT_EQ(SerialNumberFromArgs({"3", "SetSN=4711", "x"}), std::nullopt);
    EXPECT_TRUE(SerialNumberRequested({"3", "AUTO", "SetSN"}));
    EXPECT_FALSE(SerialNumberRequested({"3", "AUTO", "setsn"}));
}

TEST(Restore, OfferedFromVersionDigits09) {
    EXPECT_TRUE(OffersRestore(12, Rec(3, "1.09 2020-01-01")));
    EXPECT_TRUE(OffersRestore(61, Rec(2, "2.10 24MHz")));
    EXPECT_FALSE(OffersRestore(12, Rec(3, "1.08 2020-01-01")));
    EXPECT_FALSE(OffersRestore(1, Rec(3, "1.09 2020-01-01")));
}

}  // namespace
}  // namespace isp
