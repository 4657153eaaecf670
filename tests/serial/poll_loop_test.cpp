// The poll() loop: wake-ups by post, timers, watched descriptors, nesting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/posix/poll_loop.h"

namespace isp {
namespace {

using Clock = std::chrono::steady_clock;

// pump(5000) would block for 5 s. The 2 s bound proves that post() from another thread wakes the
// poll.
TEST(PollLoop, PostFromAnotherThreadWakesABlockedPump) {
    PollLoop loop;
    bool ran = false;
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        loop.post([&] { ran = true; });
    });
    auto t0 = Clock::now();
    while (!ran && Clock::now() - t0 < std::chrono::seconds(5)) loop.pump(5000);
    t.join();
    EXPECT_TRUE(ran);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
}

TEST(PollLoop, PostedCallsKeepTheirOrderAcrossNestedPumps) {
    PollLoop loop;
    std::vector<int> order;
    loop.post([&] {
        order.push_back(1);
        // The nested pump(0) runs calls 2 and 3. The outer pump must not run them again, and the
        // second outer pump(0) must run nothing new, so the order stays 1, 2, 3 with no repeats.
        loop.pump(0);  // a wait inside a handler runs the later calls in order
    });
    loop.post([&] { order.push_back(2); });
    loop.post([&] { order.push_back(3); });
    loop.pump(0);
    loop.pump(0);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(PollLoop, TimersRunInsidePumpAndNeverInsideThemselves) {
    PollLoop loop;
    int runs = 0, nested = 0;
    bool inside = false;
    int id = loop.addTimer(10, [&] {
        if (inside) ++nested;
        inside = true;
        ++runs;
        // A 30 ms wait inside a 10 ms timer lets the timer come due again. nested counts re-entry,
        // which must stay at zero.
        loop.pump(30);  // waits inside the timer body
        inside = false;
    });
    auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::milliseconds(200)) loop.pump(50);
    loop.removeTimer(id);
    EXPECT_GE(runs, 2);
    EXPECT_EQ(nested, 0);
    int before = runs;
    loop.pump(50);
    // Once removed, the timer no longer fires even across a 50 ms pump.
    EXPECT_EQ(runs, before);
}

TEST(PollLoop, WatchedDescriptorWakesAndRunsItsCallback) {
    PollLoop loop;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int calls = 0;
    loop.watchFd(p[0], [&] {
        char c;
        if (read(p[0], &c, 1) == 1) ++calls;
    });
    auto t0 = Clock::now();
    loop.pump(20);  // nothing: waits out the limit
    // One millisecond of slack is allowed under the 20 ms limit.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(19));
    ASSERT_EQ(write(p[1], "x", 1), 1);
    t0 = Clock::now();
    loop.pump(5000);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(calls, 1);
    loop.unwatchFd(p[0]);
    ASSERT_EQ(write(p[1], "y", 1), 1);
    // The byte "y" is waiting, but an unwatched descriptor runs no callback.
    loop.pump(10);
    EXPECT_EQ(calls, 1);
    close(p[0]);
    close(p[1]);
}

TEST(PollLoop, SleepRunsNoEvents) {
    PollLoop loop;
    bool ran = false;
    loop.post([&] { ran = true; });
    uint32_t t0 = loop.nowMs();
    loop.sleepMs(20);
    // sleepMs waits without dispatching anything, so the posted call stays queued until the next
    // pump.
    EXPECT_FALSE(ran);
    EXPECT_GE(loop.nowMs() - t0, 20u);
    loop.pump(0);
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace isp
