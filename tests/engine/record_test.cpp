// Session-record resets and the exit code with its region byte.
#include <gtest/gtest.h>

#include "engine/record.h"
#include "engine_fixture.h"

namespace isp {
namespace {

TEST(Record, ExitCodesCarryTheRegionOnlyForSameAndUpdated) {
    test::SimWorld w;
    Context& ctx = *w.ctx;
    ctx.session.regionCode = 'W';
    SetExitCode(ctx, kExitSame);
    // With region 'W' (0x57), the region is the high byte and the result the low byte: 0x57 << 8 |
    // 5 gives 0x5705.
    EXPECT_EQ(ctx.session.exitCode, 0x5705u);
    // A "the same" code that becomes "updated" keeps its region letter.
    SetExitResultKeepRegion(ctx, kExitUpdated);
    // 22278 is 0x5706: the region byte stays 0x57 and only the low result byte becomes 6.
    EXPECT_EQ(ctx.session.exitCode, 22278u);
    EXPECT_EQ(ExitResultOf(ctx.session.exitCode), 6);
    EXPECT_EQ(ExitRegionOf(ctx.session.exitCode), 'W');
    SetExitCode(ctx, kExitAfterIdent);
    // kExitAfterIdent gives a bare 4 even while the region is still 'W'.
    EXPECT_EQ(ctx.session.exitCode, 4u);
    ctx.session.regionCode = 0;
    SetExitCode(ctx, kExitUpdated);
    // With region 0, even an updated result is the plain value 6.
    EXPECT_EQ(ctx.session.exitCode, 6u);
}

TEST(Record, ResetsClearWhatTheirPointClears) {
    test::SimWorld w;
    Context& ctx = *w.ctx;
    SessionRecord& s = ctx.session;
    // Sets every field that some reset touches away from its reset value, so each reset's effect
    // shows up field by field.
    auto dirty = [&] {
        s.coldStart = false;
        s.reachedIsp = s.moduleUpdateRun = s.secondPass = s.unlockedByKeyPair = true;
        s.moduleUpdatePending = s.needSecondPass = true;
        s.entryWord = 0x1234;
        ctx.link.framedMode = ctx.link.resetPending = ctx.link.awaitingArrival = true;
        ctx.link.cipherOn = true;
        ctx.link.idleTicks = 8;
        ctx.link.aborted = ctx.link.stoppedByOperator = true;
        ctx.link.countdown = 500;
        s.expanderCursor = 12;
    };

    dirty();
    ResetAtPassStart(ctx);
    EXPECT_FALSE(s.moduleUpdatePending || s.needSecondPass || ctx.link.framedMode ||
                 ctx.link.resetPending || ctx.link.awaitingArrival || ctx.link.cipherOn);
    // A pass start returns both the idle tick count and the entry word to 0.
    EXPECT_EQ(ctx.link.idleTicks, 0);
    EXPECT_EQ(s.entryWord, 0);
    // A pass start keeps what only the full restart point clears.
    EXPECT_TRUE(s.unlockedByKeyPair && s.secondPass && s.reachedIsp);

    dirty();
    // A full restart marks a cold start again and clears the flags that survive a pass start.
    ResetAtFullRestart(ctx);
    EXPECT_TRUE(s.coldStart);
    EXPECT_FALSE(s.reachedIsp || s.moduleUpdateRun || s.secondPass || s.unlockedByKeyPair);

    dirty();
    ResetAtSessionStart(ctx);
    EXPECT_FALSE(ctx.link.aborted || ctx.link.stoppedByOperator);
    EXPECT_EQ(ctx.link.countdown, 0u);
    // A session start leaves the cursor at -1, not 0.
    EXPECT_EQ(s.expanderCursor, -1);
}

}  // namespace
}  // namespace isp
