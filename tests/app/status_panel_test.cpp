/*
 * Tests StatusPanel, a grid of fixed-width text rows set by setGeometry(columns, rows). add starts
 * a new line, padding or cutting it to the width, while status writes a right-aligned result with
 * an attribute into the current line, and progress writes a percentage there and into the window
 * title. A line beyond the last row scrolls the first out, and attributes move with their lines. A
 * listener receives each completed line in full text, and the same happens on clear. The last test
 * covers the colours derived from the panel's background and text.
 */
#include "components/status_panel.h"

#include <gtest/gtest.h>

namespace isp {
namespace {

TEST(StatusPanel, LinesAreCutOrPaddedToTheColumnCount) {
    StatusPanel p;
    p.setGeometry(10, 4);
    for (const char* text : {"", "short", "exactly10!", "much longer than ten"}) {
        p.add(text);
        ASSERT_EQ(p.line(p.count() - 1).size(), 10u) << text;
        // Each text is expected to be cut to 10 characters or padded with spaces to 10. For
        // example, "short" becomes "short" followed by five spaces.
        EXPECT_EQ(p.line(p.count() - 1), std::string(text).substr(0, 10).append(10 - std::min<size_t>(10, std::string(text).size()), ' '));
    }
}

// Collects the listener's completed-line texts and the percentages it is told about.
struct Recorder : StatusPanel::Listener {
    std::vector<std::string> done;
    std::vector<int> progress;
    void panelChanged() override {}
    void lineAdded(const std::string& t) override { done.push_back(t); }
    void progressChanged(int pct) override { progress.push_back(pct); }
};

// The panel cuts to its width; the line's whole text keeps everything: the stage text and its
// result in full when either was cut or the result covered part of the stage text, else the
// panel's line as it stands (a banner as wide as the panel included).
TEST(StatusPanel, WholeLineKeepsWhatThePanelCuts) {
    struct Case {
        const char* stage;
        const char* result;  // nullptr: none
        const char* whole;
        bool cut;
    };
    // The width is 20. "Erasing" (7) + 11 spaces + "ok" fits, so the line is not cut. In
    // "Comparing blocks" (16), the result "  new" would need 21 columns and covers the stage's
    // end, so the line counts as cut and its whole text joins both parts.
    const Case cases[] = {
        {"Erasing", "ok", "Erasing           ok", false},
        {"Erasing", nullptr, "Erasing", false},
        {"The port map is owned by root and writable by others", nullptr,
         "The port map is owned by root and writable by others", true},
        {"Opening COM3", "ERROR because of a long reason", "Opening COM3  ERROR because of a long reason", true},
        {"Comparing blocks", "new", "Comparing blocks  new", true},
        {"", "==== expander 3 ====", "==== expander 3 ====", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        StatusPanel p;
        p.setGeometry(20, 4);
        p.add(c.stage);
        if (c.result) p.status(c.result, 0, kAttrResult);
        EXPECT_EQ(p.currentWhole(), c.whole);
        EXPECT_EQ(p.lineCut(0), c.cut);
        // Scrolled up, a line keeps its whole text.
        for (int i = 0; i < 4; ++i) p.add("next");
        // Four more lines in a 4-row panel push the tested line out, so row 0 is now "next".
        EXPECT_EQ(p.wholeLine(0), "next");
    }
    StatusPanel p;
    p.setGeometry(20, 4);
    Recorder r;
    p.setListener(&r);
    p.add("The unsafe port map warning, in full");
    p.add("next");
    // The listener gets the full text of a line longer than the panel, not the 20-column row.
    EXPECT_EQ(r.done.front(), "The unsafe port map warning, in full");
}

TEST(StatusPanel, TheLineAfterTheLastRowScrollsTheFirstOut) {
    StatusPanel p;
    p.setGeometry(20, 256);
    for (int i = 1; i <= 256; ++i) p.add("line " + std::to_string(i));
    p.status("ok", 0, kAttrSuccess);
    ASSERT_EQ(p.count(), 256);
    EXPECT_EQ(p.line(0).substr(0, 6), "line 1");
    p.add("line 257");
    EXPECT_EQ(p.count(), 256);
    EXPECT_EQ(p.line(0).substr(0, 7), "line 2 ");
    EXPECT_EQ(p.line(254).substr(0, 8), "line 256");
    // Column 19 is the last column of the width-20 row, where "ok" ends, so the success attribute
    // moved up with its line.
    EXPECT_EQ(p.attrs(254)[19], kAttrSuccess);  // attributes move with their line
    EXPECT_EQ(p.line(255).substr(0, 8), "line 257");
    EXPECT_EQ(p.attrs(255)[19], 0);
}

TEST(StatusPanel, StatusIsRightAlignedWithItsPadding) {
    struct Case {
        const char* text;
        int minWidth;
        const char* tail;
    } cases[] = {
        {"?", 4, "   ?"},        // padded to the width; already two leading spaces
        {"ok", 0, "  ok"},       // two spaces always separate the result
        {"ERROR", 3, "  ERROR"},
        {"  x", 0, "  x"},       // already separated
        {"value", 8, "   value"},
    };
    // Attributes cover the whole right-aligned tail, padding included, and no other column.
    for (const auto& c : cases) {
        StatusPanel p;
        p.setGeometry(20, 4);
        p.add("Stage");
        p.status(c.text, c.minWidth, kAttrError);
        const std::string line = p.line(0);
        const std::string tail = c.tail;
        EXPECT_EQ(line.substr(20 - tail.size()), tail) << c.text;
        EXPECT_EQ(line.substr(0, 5), "Stage");
        for (size_t i = 0; i < 20; ++i)
            EXPECT_EQ(p.attrs(0)[i], i >= 20 - tail.size() ? kAttrError : 0) << c.text << " column " << i;
    }
}

TEST(StatusPanel, StatusAndProgressNeedALine) {
    StatusPanel p;
    p.setGeometry(20, 4);
    p.status("ok", 0, 0);
    p.progress(1, 2, 0);
    EXPECT_EQ(p.count(), 0);
    // Without a line, status and progress do nothing. lastPercentage keeps -100, the value it
    // holds when nothing has been drawn.
    EXPECT_EQ(p.lastPercentage(), -100);
}

TEST(StatusPanel, ProgressPercentages) {
    struct Case {
        int position, total;
        const char* shown;
    } cases[] = {
        {50, 200, "25%"}, {7, 0, "7%"}, {150, 100, "100%"}, {-5, 100, "0%"},
        {2000000000, 1, "100%"},  // no overflow on the way
        {0, 0, "0%"},
    };
    // 50 of 200 gives 25%. A total of 0 shows the position itself as the percentage. Values are
    // clamped to the range 0–100%, and 2000000000 of 1 still shows 100%, although multiplying by
    // 100 would overflow an int.
    for (const auto& c : cases) {
        StatusPanel p;
        p.setGeometry(30, 4);
        p.add("Writing: flash");
        p.progress(c.position, c.total, 0);
        const std::string shown = c.shown;
        EXPECT_EQ(p.line(0).substr(30 - shown.size()), shown) << c.position << "/" << c.total;
        EXPECT_EQ(p.line(0).substr(0, 7), "Writing");
        // The title combines the percentage with the stage text up to its colon.
        EXPECT_EQ(p.title(), "ISP - " + shown + " - Writing");
    }
}

TEST(StatusPanel, MinimumStepSkipsSmallChangesUntilANewLine) {
    StatusPanel p;
    p.setGeometry(30, 4);
    p.add("Erasing");
    std::vector<int> drawn;
    for (int pct : {10, 12, 16}) {
        p.progress(pct, 100, 5);
        drawn.push_back(p.lastPercentage());
    }
    // With a minimum step of 5, 12 is skipped because it is only 2 above the drawn 10, and 16 is
    // drawn because it is 6 above.
    EXPECT_EQ(drawn, (std::vector<int>{10, 10, 16}));
    EXPECT_EQ(p.barPercentage(), 16);
    p.add("Verifying");
    // A new line drops the bar, and its first progress draws whatever the step.
    EXPECT_EQ(p.barPercentage(), -1);
    p.progress(3, 100, 5);  // a new line always draws
    EXPECT_EQ(p.lastPercentage(), 3);
    p.status("ok", 0, kAttrSuccess);
    EXPECT_EQ(p.barPercentage(), -1);  // the result redraws the line without the bar
}

TEST(StatusPanel, TitleMirrorsTheStageUpToItsColon) {
    StatusPanel p;
    p.setGeometry(12, 4);
    p.add("Port: COM3");
    EXPECT_EQ(p.title(), "ISP - Port");
    p.add("Reading");
    // Without a colon the title takes the whole row, which is padded to 12 columns.
    EXPECT_EQ(p.title(), "ISP - Reading     ");
    p.status("ok", 0, 0);
    EXPECT_EQ(p.title(), "ISP");
}

TEST(StatusPanel, ListenerHearsOfCompletedLinesIncludingOnClear) {
    StatusPanel p;
    Recorder r;
    p.setGeometry(20, 2);
    p.setListener(&r);
    p.add("one");
    p.status("ok", 0, 0);
    p.add("two");
    p.progress(1, 2, 0);
    p.add("three");  // scrolls; "two" was completed with its percentage
    p.clear();
    // With two rows, each line reaches the listener once it is completed: "one" with its result,
    // "two" with its 50% when "three" scrolls it, and "three" when clear is called.
    EXPECT_EQ(r.done, (std::vector<std::string>{"one               ok", "two              50%", "three"}));
    EXPECT_EQ(r.progress, (std::vector<int>{50}));
}

TEST(PanelColours, ShadeAndAttributeColours) {
    struct Case {
        Rgb bg, text;
        Rgb shade;
        uint8_t level;
    } cases[] = {
        {{240, 240, 240}, {0, 0, 0}, {210, 210, 210}, 208},   // light: 720 > 672
        {{224, 224, 224}, {0, 0, 0}, {196, 196, 196}, 255},   // exactly 672 is not light
        {{40, 40, 40}, {255, 255, 255}, {66, 66, 66}, 255},
    };
    // The "light" test compares the channel sum with 672. Light backgrounds give level 208 and
    // others 255, and the error, success and good colours are built from that level.
    for (const auto& c : cases) {
        const PanelColours pc = MakePanelColours(c.bg, c.text);
        EXPECT_EQ(pc.shade, c.shade);
        EXPECT_EQ(pc.level, c.level);
        const uint8_t l = c.level;
        EXPECT_EQ(AttrColour(pc, kAttrPlain), c.text);
        EXPECT_EQ(AttrColour(pc, kAttrBanner), c.text);  // bold only
        EXPECT_EQ(AttrColour(pc, kAttrError), (Rgb{l, 0, 0}));
        EXPECT_EQ(AttrColour(pc, kAttrSuccess), (Rgb{0, l, 0}));
        EXPECT_EQ(AttrColour(pc, kAttrGood), (Rgb{0, 0, l}));
        // Attribute 7 gives all three channels at the level.
        EXPECT_EQ(AttrColour(pc, 7), (Rgb{l, l, l}));
    }
    EXPECT_TRUE(AttrBold(kAttrError));
    EXPECT_FALSE(AttrBold(kAttrResult));
}

}  // namespace
}  // namespace isp
