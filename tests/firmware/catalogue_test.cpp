#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "firmware/catalogue.h"

namespace isp {
namespace {

// Builds the known set from closed ranges plus three single codes. 37 + 66 + 36 + 9 + 3 + 15 + 3
// gives the 169 items asserted below.
std::set<uint16_t> ExpectedKnown() {
    std::set<uint16_t> known;
    auto range = [&](int a, int b) {
        for (int c = a; c <= b; ++c) known.insert(static_cast<uint16_t>(c));
    };
    range(1, 37);
    range(40, 105);
    range(109, 144);
    range(146, 154);
    range(157, 159);
    range(193, 207);
    known.insert({254, 255, 262});
    return known;
}

TEST(Catalogue, KnowsExactlyTheCatalogueCodes) {
    const auto known = ExpectedKnown();
    // Walks all 65536 codes. DeviceTypeName takes the code by reference: it keeps a known code and
    // resets an unknown one to 0, with an empty suffix.
    for (int c = 0; c <= 0xFFFF; ++c) {
        uint16_t code = static_cast<uint16_t>(c);
        auto r = DeviceTypeName(code);
        if (known.count(static_cast<uint16_t>(c))) {
            EXPECT_EQ(code, c);
            EXPECT_NE(r.name, "???");
            EXPECT_LE(r.name.size(), 42u) << c;
        } else {
            EXPECT_EQ(code, 0) << c;
            EXPECT_EQ(r.name, "???");
            EXPECT_EQ(r.suffix, "");
        }
    }
    const auto items = DeviceChoiceItems();
    // 169 is the size of the expected set. Each item must be a known code, and its text must be
    // that code's full name.
    ASSERT_EQ(items.size(), 169u);
    for (const auto& [text, code] : items) {
        EXPECT_TRUE(known.count(code));
        EXPECT_EQ(text, DeviceTypeNameOf(code).full());
    }
}

TEST(Catalogue, NamesAreSharedOnlyAsStated) {
    // Each group lists codes that share one base name. For example, 19, 56 and 104 differ only by
    // their chip suffixes.
    const std::vector<std::set<uint16_t>> groups = {
        {1, 58},   {6, 57},   {19, 56, 104}, {21, 93},   {25, 36},   {27, 61}, {67, 89},
        {14, 59},  {15, 60},  {116, 138},    {129, 139},
    };
    std::map<uint16_t, size_t> groupOf;
    for (size_t g = 0; g < groups.size(); ++g)
        for (uint16_t c : groups[g]) groupOf[c] = g;

    std::map<std::string, std::set<uint16_t>> byName;
    for (const auto& [text, code] : DeviceChoiceItems())
        byName[std::string(DeviceTypeNameOf(code).name)].insert(code);
    // A name held by one code must belong to no group. A name held by several codes must match its
    // group exactly, so any new accidental sharing fails here.
    for (const auto& [name, codes] : byName) {
        if (codes.size() == 1) {
            EXPECT_FALSE(groupOf.count(*codes.begin())) << name << " should be shared";
        } else {
            auto it = groupOf.find(*codes.begin());
            ASSERT_NE(it, groupOf.end()) << name;
            EXPECT_EQ(codes, groups[it->second]) << name;
        }
    }
    // The outright pairs have no suffix, so their full texts are equal too.
    EXPECT_EQ(DeviceTypeNameOf(14).full(), DeviceTypeNameOf(59).full());
    EXPECT_EQ(DeviceTypeNameOf(129).full(), DeviceTypeNameOf(139).full());
}

TEST(Catalogue, ChipSuffixes) {
    const std::map<uint16_t, std::string> suffixes = {
        {19, " (W78E058B)"}, {36, " (W78E365)"}, {56, " (W78E365)"}, {57, " (W78E365)"},
        {58, " (W78E365)"},  {61, " (W78E365)"}, {67, " (STM8S105/205/207)"},
        {89, " (STM8S103)"}, {93, " (STM8S105)"}, {104, " (Nuvoton W78E058)"},
    };
    for (const auto& [text, code] : DeviceChoiceItems()) {
        auto it = suffixes.find(code);
        EXPECT_EQ(DeviceTypeNameOf(code).suffix, it == suffixes.end() ? "" : it->second) << code;
    }
    // A lookup carries only its own suffix: code 1 right after code 19 has none.
    uint16_t a = 19, b = 1;
    EXPECT_NE(DeviceTypeName(a).suffix, "");
    EXPECT_EQ(DeviceTypeName(b).suffix, "");
    EXPECT_EQ(DeviceTypeNameOf(19).name, DeviceTypeNameOf(56).name);
    EXPECT_NE(DeviceTypeNameOf(19).suffix, DeviceTypeNameOf(56).suffix);
}

TEST(Catalogue, TellingNames) {
    for (uint16_t c : {uint16_t{27}, uint16_t{33}, uint16_t{40}, uint16_t{61}})
        EXPECT_NE(DeviceTypeNameOf(c).name.find("SIM300/SIM900"), std::string_view::npos) << c;
    for (const auto& [text, code] : DeviceChoiceItems())
        if (code != 27 && code != 33 && code != 40 && code != 61) {
            EXPECT_EQ(text.find("SIM300/SIM900"), std::string::npos) << code;
        }
    EXPECT_NE(DeviceTypeNameOf(1).name.find("LCD keypad"), std::string_view::npos);
    EXPECT_NE(DeviceTypeNameOf(262).name.find("USB"), std::string_view::npos);
    EXPECT_NE(DeviceTypeNameOf(254).name, DeviceTypeNameOf(255).name);
    for (uint16_t unknown : {uint16_t{38}, uint16_t{256}, uint16_t{512}}) {
        uint16_t c = unknown;
        EXPECT_EQ(DeviceTypeName(c).name, "???");
        EXPECT_EQ(c, 0);
    }
}

}  // namespace
}  // namespace isp
