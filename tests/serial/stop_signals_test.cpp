// SIGINT, SIGTERM and SIGHUP reach the loop as a stop request and interrupt a blocking call.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/posix/poll_loop.h"
#include "platform/posix/stop_signals.h"

namespace isp {
namespace {

// A call blocked in the kernel (here a read of an empty pipe; in the program the open of a FIFO or
// a terminal read) returns EINTR when the signal arrives instead of being restarted, and the
// request reaches the loop. A helper writes to the pipe after two seconds so that a restarted read
// ends the test with a failure rather than a hang.
TEST(StopSignals, SignalInterruptsABlockingCallAndReachesTheLoop) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        PollLoop loop;
        StopSignals signals(loop);
        int requests = 0;
        signals.watch([&] { ++requests; });
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        const pthread_t self = ::pthread_self();
        std::atomic<bool> returned{false};
        std::thread helper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::pthread_kill(self, sig);
            for (int i = 0; i < 200 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const char b = 'x';
            (void)!::write(p[1], &b, 1);
        });
        char b;
        const ssize_t n = ::read(p[0], &b, 1);
        const int err = errno;
        returned = true;
        helper.join();
        ::close(p[0]);
        ::close(p[1]);
        EXPECT_EQ(n, -1);
        EXPECT_EQ(err, EINTR);
        loop.pump(0);
        EXPECT_EQ(requests, 1);
    }
}

}  // namespace
}  // namespace isp
