// The window arithmetic both window front ends share: one scale per axis from the texts' needs,
// the start position, and the USB list that grows upwards.
#include <gtest/gtest.h>

#include "app/shell/window_design.h"

namespace isp {
namespace {

TEST(DesignScale, GrowsToTheNeediestControlOnEachAxisBetweenOneAndThree) {
    DesignScale s;
    s.need({8, 256, 233, 17}, {300, 0});  // a box whose text needs 300 of 233 pixels
    s.need({168, 7, 512, 33}, {0, 40});   // a caption needing 40 of 33
    s.need({0, 0, 100, 10}, {50, 5});     // needs less than the design: no shrinking
    EXPECT_DOUBLE_EQ(s.sx(), 300.0 / 233);
    EXPECT_DOUBLE_EQ(s.sy(), 40.0 / 33);
    s.need({0, 0, 10, 10}, {100, 100});
    EXPECT_DOUBLE_EQ(s.sx(), 3.0);
    EXPECT_DOUBLE_EQ(s.sy(), 3.0);
    s.reset();
    EXPECT_DOUBLE_EQ(s.sx(), 1.0);
}

TEST(DesignScale, NeighboursStayNeighboursAtAnyScale) {
    // The four command buttons and the gaps between them: mapped edges meet where the design's
    // meet, whatever the rounding.
    for (double need : {233.0, 250.0, 301.0, 466.0}) {
        DesignScale s;
        s.need({0, 0, 233, 17}, {static_cast<int>(need), 23});
        const DesignRect a = s.map({8, 8, 31, 31}), b = s.map({39, 8, 9, 31}), c = s.map({48, 8, 31, 31});
        EXPECT_EQ(a.right(), b.x) << need;
        EXPECT_EQ(b.right(), c.x) << need;
        EXPECT_EQ(s.map(688, 318).width, s.map({0, 0, 688, 318}).width) << need;
    }
}

TEST(WindowPlace, StartsCentredAndTwoHundredPixelsHigherWhenThereIsRoom) {
    const struct {
        int sw, sh, fw, fh;
        ScreenPoint at;
    } cases[] = {
        {1920, 1080, 700, 380, {610, 150}},  // (1080 - 380) / 2 = 350, above 199
        {1024, 768, 700, 380, {162, 0}},     // 194: not above 199, so the top
        {800, 600, 1000, 380, {0, 0}},       // wider than the screen: left edge
        {1280, 1024, 700, 623, {290, 0}},    // exactly 200: above 199 -> 0
    };
    for (const auto& c : cases) EXPECT_EQ(StartPosition(c.sw, c.sh, c.fw, c.fh), c.at) << c.sw << "x" << c.sh;
}

TEST(UsbListPlace, GrowsUpwardsByALinePerDeviceBeyondTwoUpToTheButtons) {
    const DesignRect design{88, 257, 593, 32};  // bottom at 289
    const struct {
        int lines;
        DesignRect place;
    } cases[] = {
        {0, {88, 257, 593, 32}},
        {2, {88, 257, 593, 32}},
        {5, {88, 257 - 42, 593, 74}},        // three more lines of 14
        {100, {88, 8 + 1, 593, 289 - 9}},    // stops below the top of the buttons' row
    };
    for (const auto& c : cases) EXPECT_EQ(HidListPlace(design, 14, c.lines, 8), c.place) << c.lines;
}

}  // namespace
}  // namespace isp
