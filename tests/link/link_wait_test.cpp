// The waits of the frame layer in virtual time: ticks, the two wait shapes, WaitMs, DrainLink,
// the split-delay send and the keep-alive.
#include <gtest/gtest.h>

#include "link/frames.h"
#include "link_fixture.h"

namespace isp::linktest {
namespace {

// A device that sends one byte every periodUs for ever (until stopped).
struct Stream {
    World& w;
    uint64_t periodUs;
    bool on = true;
    void start() { tick(); }
    void tick() {
        if (!on) return;
        w.reply({0x5A});
        w.loop.after(periodUs, [this] { tick(); });
    }
};

TEST(TimerTick, ChargesAtMost100msAndAbortsAtZero) {
    World w;
    LinkState& s = w.ctx.link;
    s.countdown = 1200;
    TimerTick(w.ctx);
    w.loop.sleepMs(5000);  // a stalled thread (a modal box) counts as 100 ms
    TimerTick(w.ctx);
    EXPECT_GE(s.countdown, 1000u);
    EXPECT_FALSE(s.aborted);
    s.countdown = 30;
    w.loop.sleepMs(50);
    TimerTick(w.ctx);
    EXPECT_EQ(s.countdown, 1u);
    EXPECT_TRUE(s.aborted);
}

TEST(TimerTick, DisarmedCountdownIsNotCharged) {
    World w;
    w.ctx.link.countdown = 0;
    for (int i = 0; i < 50; ++i) TimerTick(w.ctx);
    EXPECT_EQ(w.ctx.link.countdown, 0u);
    EXPECT_FALSE(w.ctx.link.aborted);
}

TEST(WaitShapes, StandardEndsBelow200AndDisarmedEndsAtOnce) {
    World w;
    uint8_t b;
    w.ctx.link.countdown = 1200;
    uint64_t t0 = w.loop.nowUs();
    EXPECT_FALSE(WaitByte(w.ctx, b));
    uint64_t waited = w.loop.nowUs() - t0;
    EXPECT_GE(waited, 1000'000u);
    EXPECT_LE(waited, 1101'000u);
    EXPECT_FALSE(w.ctx.link.aborted);

    w.ctx.link.countdown = 0;
    t0 = w.loop.nowUs();
    EXPECT_FALSE(WaitByte(w.ctx, b));
    EXPECT_EQ(w.loop.nowUs(), t0);
}

TEST(WaitShapes, NoLimitWithDisarmedCountdownEndsOnlyThroughAborted) {
    World w;
    w.ctx.link.countdown = 0;
    w.loop.after(30'000'000, [&] { w.ctx.link.aborted = true; });
    uint64_t t0 = w.loop.nowUs();
    uint8_t b;
    EXPECT_FALSE(WaitByteNoLimit(w.ctx, b));
    EXPECT_GE(w.loop.nowUs() - t0, 30'000'000u);
}

TEST(WaitShapes, ByteEndsTheWaitWithinAMillisecond) {
    World w;
    w.loop.after(400'000, [&] { w.reply({0x2B}); });
    w.ctx.link.countdown = 1200;
    uint64_t t0 = w.loop.nowUs();
    uint8_t b = 0;
    ASSERT_TRUE(WaitByte(w.ctx, b));
    EXPECT_EQ(b, 0x2B);
    EXPECT_LE(w.loop.nowUs() - t0, 401'000u);
}

TEST(TimerTick, QueuedReplyIsTakenWithoutBlocking) {
    World w;
    w.reply({1, 2, 3});
    w.loop.advanceMs(5);  // the reply is queued before the caller starts to wait
    w.ctx.link.countdown = 1200;
    uint64_t t0 = w.loop.nowUs();
    Bytes got;
    while (got.size() < 3 && !w.ctx.link.aborted) {  // the callers' "tick, then read" loop
        TimerTick(w.ctx);
        uint8_t b;
        if (LinkRead(w.ctx, b)) got.push_back(b);
    }
    EXPECT_EQ(got, (Bytes{1, 2, 3}));
    EXPECT_EQ(w.loop.nowUs(), t0);
}

TEST(TimerTick, TickingWhileADeviceKeepsTalkingStillMovesOn) {
    World w;
    Stream stream{w, 300};
    stream.start();
    uint64_t t0 = w.loop.nowUs();
    WaitMs(w.ctx, 300);  // reads nothing while bytes pile up
    stream.on = false;
    EXPECT_GE(w.loop.nowUs() - t0, 300'000u);
    EXPECT_LE(w.loop.nowUs() - t0, 302'000u);
}

TEST(WaitMs, ArmsTheCountdownWhenTheCallerLeftItTooLow) {
    for (uint32_t armed : {0u, 50u, 125u, 5000u}) {
        World w;
        w.loop.sleepMs(3000);  // the time before the wait is not charged to it
        w.ctx.link.countdown = armed;
        uint64_t t0 = w.loop.nowUs();
        WaitMs(w.ctx, 125);
        EXPECT_FALSE(w.ctx.link.aborted) << armed;
        EXPECT_GE(w.loop.nowUs() - t0, 125'000u) << armed;
        EXPECT_LE(w.loop.nowUs() - t0, 126'000u) << armed;
    }
}

TEST(DrainLink, EndsAfter800msOfSilenceAndEmptiesEverything) {
    World w;
    w.loop.after(300'000, [&] { w.reply({1, 2, 3}); });
    w.ctx.link.rxRing[0] = 9;
    w.ctx.link.rxHead = 1;
    uint64_t t0 = w.loop.nowUs();
    DrainLink(w.ctx);
    uint64_t took = w.loop.nowUs() - t0;
    EXPECT_GE(took, 1'100'000u);  // last byte near 300 ms, then 800 ms of silence
    EXPECT_LE(took, 1'250'000u);
    uint8_t b;
    EXPECT_FALSE(LinkRead(w.ctx, b));
    EXPECT_FALSE(w.ctx.link.aborted);
}

TEST(DrainLink, EndlessStreamEndsAtTheCap) {
    World w;
    Stream stream{w, 2000};
    stream.start();
    uint64_t t0 = w.loop.nowUs();
    DrainLink(w.ctx);
    uint64_t took = w.loop.nowUs() - t0;
    stream.on = false;
    EXPECT_GE(took, 5'000'000u);
    EXPECT_LE(took, 5'101'000u);
    EXPECT_EQ(w.ctx.link.rxHead, w.ctx.link.rxTail);
}

TEST(LinkSend, SplitDelaySendsSevenBytesPausesThenTheEighth) {
    World w;
    w.loop.after(50'000, [&] { w.reply({'?', '?'}); });  // swallowed by the pause
    uint64_t t0 = w.loop.nowUs();
    LinkSend(w.ctx, Bytes(8, 0xFF), 200);
    w.loop.advanceMs(20);
    ASSERT_EQ(w.device.got.size(), 8u);
    for (size_t i = 0; i < 7; ++i) EXPECT_LE(w.device.got[i].first - t0, 1'000u) << i;
    EXPECT_GE(w.device.got[7].first - t0, 200'000u);
    EXPECT_LE(w.device.got[7].first - t0, 202'000u);
    EXPECT_EQ(w.device.bytes(), Bytes(8, 0xFF));
    uint8_t b;
    EXPECT_FALSE(LinkRead(w.ctx, b));
}

TEST(RSclear, ContinuousStreamEndsOnTimeWithNothingLeftQueued) {
    World w;
    Stream stream{w, 87};  // back to back at 115200 bd
    stream.start();
    w.loop.advanceMs(10);
    uint64_t t0 = w.loop.nowUs();
    w.ctx.rs.RSclear(250);
    EXPECT_GE(w.loop.nowUs() - t0, 250'000u);
    EXPECT_LE(w.loop.nowUs() - t0, 251'000u);
    EXPECT_EQ(w.ctx.rs.RSqueued(), 0u);
    stream.on = false;
    w.ctx.rs.RSclear(0);  // one pass
    EXPECT_LE(w.loop.nowUs() - t0, 251'000u);
}

// The adapter is unplugged while the port is open: the first write that fails closes the port,
// says so once and stops the session's waits; later frames go nowhere and say nothing more.
TEST(SerialWrite, LostPortIsClosedWithOneLine) {
    World w;
    w.ports.removePort("COM1");
    SendFrame(w.ctx, {0x01});
    EXPECT_EQ(w.ui.countLines("PORT LOST: COM1"), 1);
    EXPECT_FALSE(w.ui.sawLineStarting("WRITE ERROR"));
    EXPECT_EQ(w.ctx.rs.outCount(), 0);
    EXPECT_FALSE(w.ctx.rs.isOpen());
    EXPECT_TRUE(w.ctx.link.aborted && w.ctx.link.stoppedByOperator);
    SendFrame(w.ctx, {0x02});
    uint8_t b;
    EXPECT_FALSE(WaitByte(w.ctx, b));
    EXPECT_EQ(w.ui.countLines("PORT LOST"), 1);
}

// A wait in progress ends at once when the line hangs up under it.
TEST(SerialWrite, HangUpEndsAWaitAtOnce) {
    World w;
    w.ctx.link.countdown = 60000;
    w.loop.after(300'000, [&] { w.ports.removePort("COM1"); });
    const uint64_t t0 = w.loop.nowUs();
    uint8_t b;
    EXPECT_FALSE(WaitByte(w.ctx, b));
    EXPECT_LE(w.loop.nowUs() - t0, 500'000u);
    EXPECT_EQ(w.ui.countLines("PORT LOST: COM1"), 1);
    EXPECT_FALSE(w.ctx.rs.isOpen());
}

// The main window's 500 ms timer over the link.
struct KeepAlive {
    World w;
    KeepAlive() { w.loop.addTimer(500, [this] { KeepAliveTimer(w.ctx); }); }
    Bytes keepAliveFrame() { return frames::CheckedFramePieces({'Y'}, nullptr).front(); }
};

TEST(KeepAlive, FrameGoesOutAfterFourSecondsWithoutTraffic) {
    KeepAlive k;
    LinkState& s = k.w.ctx.link;
    s.idleTicks = 8;
    s.countdown = 7000;
    k.w.loop.advanceMs(3900);  // a dialog is open: events run, no wait is in progress
    EXPECT_TRUE(k.w.device.got.empty());
    k.w.loop.advanceMs(300);
    EXPECT_EQ(k.w.device.bytes(), k.keepAliveFrame());
    EXPECT_EQ(s.countdown, 7000u);  // restored after the keep-alive's own 60 ms
    EXPECT_EQ(s.idleTicks, 8);
    EXPECT_FALSE(s.aborted);
}

TEST(KeepAlive, EverySendFramePushesItBackAndZeroTicksSendNothing) {
    KeepAlive k;
    LinkState& s = k.w.ctx.link;
    s.idleTicks = 8;
    for (int i = 0; i < 4; ++i) {
        k.w.loop.advanceMs(3000);
        SendFrame(k.w.ctx, {0x01});
    }
    Bytes onlyCommands;
    for (int i = 0; i < 4; ++i) {
        auto f = frames::CheckedFramePieces({0x01}, nullptr).front();
        onlyCommands.insert(onlyCommands.end(), f.begin(), f.end());
    }
    k.w.loop.advanceMs(10);
    EXPECT_EQ(k.w.device.bytes(), onlyCommands);

    s.idleTicks = 0;
    k.w.device.got.clear();
    k.w.loop.advanceMs(20000);
    EXPECT_TRUE(k.w.device.got.empty());
}

TEST(KeepAlive, LongReplyWaitOnlyRearmsAndKeepsTheReply) {
    KeepAlive k;
    LinkState& s = k.w.ctx.link;
    s.idleTicks = 8;
    s.countdown = 0;
    // An erase that takes 30 s before the device answers '+'.
    k.w.loop.after(30'000'000, [&] { k.w.reply({'+'}); });
    uint8_t b = 0;
    ASSERT_TRUE(WaitByteNoLimit(k.w.ctx, b));
    EXPECT_EQ(b, '+');
    EXPECT_TRUE(k.w.device.got.empty());
    EXPECT_EQ(s.idleTicks, 8);

    // Also a long WaitMs and the standard shape with a long countdown.
    WaitMs(k.w.ctx, 10000);
    s.countdown = 20000;
    EXPECT_FALSE(WaitByte(k.w.ctx, b));
    EXPECT_TRUE(k.w.device.got.empty());
}

TEST(KeepAlive, SplitDelayPauseIsNotInterrupted) {
    KeepAlive k;
    LinkState& s = k.w.ctx.link;
    s.idleTicks = 1;  // due at the next timer tick, which falls inside the pause
    k.w.loop.advanceMs(400);
    k.w.device.got.clear();
    s.idleTicks = 1;
    LinkSend(k.w.ctx, Bytes(8, 0xFF), 200);
    k.w.loop.advanceMs(5);
    EXPECT_EQ(k.w.device.bytes(), Bytes(8, 0xFF));
}

TEST(StopFlag, AbortedEndsEveryWaitAtItsNextStep) {
    World w;
    w.loop.after(700'000, [&] {
        w.ctx.link.countdown = 0;
        w.ctx.link.aborted = true;
        w.ctx.link.stoppedByOperator = true;
    });
    w.ctx.link.countdown = 60000;
    uint64_t t0 = w.loop.nowUs();
    uint8_t b;
    EXPECT_FALSE(WaitByte(w.ctx, b));
    EXPECT_LE(w.loop.nowUs() - t0, 701'000u);
    w.ctx.link.aborted = true;
    WaitMs(w.ctx, 5000);
    EXPECT_LE(w.loop.nowUs() - t0, 701'000u);
}

}  // namespace
}  // namespace isp::linktest
