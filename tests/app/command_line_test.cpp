/*
 * Checks the shell's command-line parsing from tables of cases: integer conversion with decimal
 * and hexadecimal forms, signs and 32-bit limits; the start port and mode flags taken from the
 * arguments; and ASCII-only upper-casing of mode words. Each failure message quotes the input that
 * produced it.
 */
#include "app/shell/command_line.h"

#include <gtest/gtest.h>

namespace isp {
namespace {

TEST(CommandLine, IntegerConversion) {
    struct Case {
        const char* text;
        // nullopt means the text is rejected.
        std::optional<int32_t> value;
    } cases[] = {
        {"3", 3}, {"256", 256}, {"  12", 12}, {"+7", 7}, {"-3", -3}, {"$10", 16}, {"x1F", 31},
        {"X1f", 31}, {"0x10", 16}, {"0X10", 16}, {"-$10", -16}, {"010", 10}, {"0", 0},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"$FFFFFFFF", -1},
        {"3x", std::nullopt}, {"COM3", std::nullopt}, {"", std::nullopt}, {" ", std::nullopt},
        {"3 ", std::nullopt}, {"$", std::nullopt}, {"0x", std::nullopt}, {"+", std::nullopt},
        {"1.5", std::nullopt}, {"$1G", std::nullopt}, {"٣", std::nullopt},
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"$100000000", std::nullopt},
        {"99999999999999999999", std::nullopt}, {"-$FFFFFFFF", std::nullopt}, {"-$80000000", INT32_MIN},
        {"-$80000001", std::nullopt}, {"-0xFFFFFFFF", std::nullopt},
    };
    // Hex text is read as a 32-bit pattern, so $FFFFFFFF is -1, yet a minus before hex allows at
    // most $80000000 (INT32_MIN). "010" stays decimal 10, and leading spaces are accepted while
    // trailing ones are not.
    for (const auto& c : cases) EXPECT_EQ(ParseInteger(c.text), c.value) << '"' << c.text << '"';
}

TEST(CommandLine, PortAndMode) {
    struct Case {
        std::vector<std::string> args;
        // A port that is not a number or lies outside 1..256 leaves startPortGiven false and port
        // 0, and the mode word is then ignored too, as with {"257", "AUTO"}.
        bool portGiven;
        int32_t port;
        // unattended is compared with modeGiven: any second word sets it, even "whatever". A
        // FULLAUTO prefix also sets autoExit, and a DEFAULT ending sets restoreDefaults, in any
        // letter case.
        bool unattended, autoExit, restoreDefaults;
    } cases[] = {
        {{}, false, 0, false, false, false},
        {{"3"}, true, 3, false, false, false},
        {{"256"}, true, 256, false, false, false},
        {{"$10", "auto"}, true, 16, true, false, false},
        {{"257", "AUTO"}, false, 0, false, false, false},
        {{"0", "AUTO"}, false, 0, false, false, false},
        {{"-3", "AUTO"}, false, 0, false, false, false},
        {{"3x", "FULLAUTO"}, false, 0, false, false, false},
        {{"COM3", "FULLAUTO"}, false, 0, false, false, false},
        {{"4294967299", "AUTO"}, false, 0, false, false, false},  // would wrap to 3
        {{"3", "auto"}, true, 3, true, false, false},
        {{"3", "Auto"}, true, 3, true, false, false},
        {{"3", "AUTO"}, true, 3, true, false, false},
        {{"3", "autodefault"}, true, 3, true, false, true},
        {{"3", "FullAuto"}, true, 3, true, true, false},
        {{"3", "FULLAUTODEFAULT"}, true, 3, true, true, true},
        {{"3", "whatever"}, true, 3, true, false, false},
        {{"3", "fullauto", "SetSN=12"}, true, 3, true, true, false},
        {{"OVERWRITE", "AUTO"}, false, 0, false, false, false},
        {{"-$FFFFFFFF", "FULLAUTO"}, false, 0, false, false, false},  // would wrap to 1
        {{"-$FFFFFF00", "FULLAUTO"}, false, 0, false, false, false},  // would wrap to 256
    };
    for (const auto& c : cases) {
        const CommandLine cl = ParseCommandLine(c.args);
        std::string label;
        // The label joins the arguments so that a failure names its case.
        for (const auto& a : c.args) label += a + " ";
        EXPECT_EQ(cl.startPortGiven, c.portGiven) << label;
        EXPECT_EQ(cl.startPort, c.port) << label;
        EXPECT_EQ(cl.modeGiven, c.unattended) << label;
        EXPECT_EQ(cl.autoExit, c.autoExit) << label;
        EXPECT_EQ(cl.restoreDefaults, c.restoreDefaults) << label;
    }
}

TEST(CommandLine, UpperCasingIsAsciiOnly) {
    EXPECT_EQ(AsciiUpper("fullAuto"), "FULLAUTO");
    // Only a-z change; bytes of 0x80 and above pass through unchanged.
    EXPECT_EQ(AsciiUpper("overwrite\xC3\xA9i"), "OVERWRITE\xC3\xA9I");
    EXPECT_FALSE(IsFullAuto("fullaut\xC4\xB1"));  // dotless i is not an i
    EXPECT_TRUE(IsFullAuto("fullautodefault"));
}

}  // namespace
}  // namespace isp
