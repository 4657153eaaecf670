// The wait primitive on the Qt event loop.
#include "app/qt/qt_event_loop.h"

#include <QApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace isp {
namespace {

TEST(QtEventLoop, WakesForADescriptorAndBlocksOtherwise) {
    QtEventLoop loop;
    int fds[2];
    // The non-blocking read end lets the watcher's drain loop stop once the pipe is empty, instead
    // of blocking the loop thread.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    int readable = 0;
    loop.watchFd(fds[0], [&] {
        char b;
        while (::read(fds[0], &b, 1) == 1) ++readable;
    });
    std::thread writer([&] {
        // The delay lets pump start waiting before the byte arrives, so the test sees a wake-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
    });
    const uint32_t start = loop.nowMs();
    while (readable == 0 && loop.nowMs() - start < 5000) loop.pump(5000);
    writer.join();
    EXPECT_EQ(readable, 1);
    EXPECT_LT(loop.nowMs() - start, 4000u);  // woken by the byte, not by the limit

    // Nothing pending: pump waits for its limit and returns.
    loop.unwatchFd(fds[0]);
    const uint32_t t0 = loop.nowMs();
    loop.pump(120);
    // Checking for 100 rather than 120 leaves slack for scheduling while still proving that pump
    // blocked.
    EXPECT_GE(loop.nowMs() - t0, 100u);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(QtEventLoop, PostedCallsRunInOrderOnTheLoopThread) {
    QtEventLoop loop;
    std::vector<int> order;
    std::thread::id ranOn;
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i) loop.post([&, i] {
            order.push_back(i);
            ranOn = std::this_thread::get_id();
        });
    });
    // Joining first queues all five calls before pump runs, so the order check depends only on the
    // queue.
    poster.join();
    const uint32_t start = loop.nowMs();
    while (order.size() < 5 && loop.nowMs() - start < 5000) loop.pump(1000);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    // ranOn holds the thread of the last call that ran.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QtEventLoop, TimersRunInsidePumpAndCanBeRemoved) {
    QtEventLoop loop;
    int ticks = 0;
    // At 20 ms per tick, three ticks need about 60 ms.
    const int id = loop.addTimer(20, [&] { ++ticks; });
    const uint32_t start = loop.nowMs();
    while (ticks < 3 && loop.nowMs() - start < 5000) loop.pump(1000);
    EXPECT_GE(ticks, 3);
    loop.removeTimer(id);
    const int seen = ticks;
    const uint32_t t0 = loop.nowMs();
    while (loop.nowMs() - t0 < 100) loop.pump(50);
    EXPECT_EQ(ticks, seen);
}

}  // namespace
}  // namespace isp
