// The Windows event loop: what wakes pump(), and that an idle pump() blocks instead of spinning.
// The checks are on behaviour with wide margins, not on how tight the timing is.
#include "platform/win32/win_loop.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace isp {
namespace {

// Processor time this process has used, in ms.
uint64_t CpuMs() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](const FILETIME& f) { return ((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10'000; };
    return ms(kernel) + ms(user);
}

// Runs pump(maxMs) once and returns how long it took, in ms.
uint64_t TimedPump(WinLoop& loop, uint32_t maxMs) {
    const uint64_t start = loop.nowUs();
    loop.pump(maxMs);
    return (loop.nowUs() - start) / 1000;
}

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE x) : h(x) {}
    ~Handle() { CloseHandle(h); }
};

TEST(WinLoop, PostFromAnotherThreadWakesALongPumpAtOnce) {
    WinLoop loop;
    std::atomic<bool> ran{false};
    std::thread poster([&] {
        Sleep(50);
        loop.post([&] { ran = true; });
    });
    uint64_t waited = 0;
    // The first pump may end on the post before the call runs; the call runs in the next at the latest.
    for (int i = 0; i < 2 && !ran; ++i) waited += TimedPump(loop, 5000);
    poster.join();
    EXPECT_TRUE(ran);
    EXPECT_LT(waited, 2000u);
}

TEST(WinLoop, PostedCallsRunInOrderOnTheLoopThread) {
    WinLoop loop;
    std::string order;
    DWORD thread = 0;
    std::thread poster([&] {
        for (char c : std::string("abc")) loop.post([&order, &thread, c] {
            order += c;
            thread = GetCurrentThreadId();
        });
    });
    poster.join();
    loop.pump(0);
    EXPECT_EQ(order, "abc");
    EXPECT_EQ(thread, GetCurrentThreadId());
}

TEST(WinLoop, TimerRunsAtItsPeriodAndStopsWhenRemoved) {
    WinLoop loop;
    int runs = 0;
    const int id = loop.addTimer(40, [&] { ++runs; });
    loop.pump(0);
    EXPECT_EQ(runs, 0) << "a timer runs after its first period, not at once";
    const uint32_t start = loop.nowMs();
    while (loop.nowMs() - start < 440) loop.pump(1000);
    // About 11 periods; the pump ends at each due time, so the count cannot be far off.
    EXPECT_GE(runs, 5);
    EXPECT_LE(runs, 12);
    loop.removeTimer(id);
    const int before = runs;
    EXPECT_GE(TimedPump(loop, 150), 100u) << "no timer left: the pump waits its whole time";
    EXPECT_EQ(runs, before);
}

TEST(WinLoop, SignalledWatchedHandleWakesPumpAndRunsItsCallback) {
    WinLoop loop;
    Handle ev(CreateEventW(nullptr, FALSE, FALSE, nullptr));  // auto-reset
    int calls = 0;
    loop.watchHandle(ev.h, [&] { ++calls; });
    std::thread setter([&] {
        Sleep(50);
        SetEvent(ev.h);
    });
    const uint64_t waited = TimedPump(loop, 5000);
    setter.join();
    EXPECT_EQ(calls, 1);
    EXPECT_LT(waited, 2000u);
    // Reset by the wait: the next pump does not run it again.
    loop.pump(0);
    EXPECT_EQ(calls, 1);
    // Unwatched: a signalled handle no longer ends the wait.
    loop.unwatchHandle(ev.h);
    SetEvent(ev.h);
    EXPECT_GE(TimedPump(loop, 100), 60u);
    EXPECT_EQ(calls, 1);
}

TEST(WinLoop, CallbackMayUnwatchItsOwnHandle) {
    WinLoop loop;
    Handle ev(CreateEventW(nullptr, TRUE, TRUE, nullptr));  // manual-reset, signalled, never reset
    int calls = 0;
    loop.watchHandle(ev.h, [&] {
        ++calls;
        loop.unwatchHandle(ev.h);
    });
    loop.pump(1000);
    EXPECT_EQ(calls, 1);
    // Were it still watched, the signalled event would end this wait at once.
    EXPECT_GE(TimedPump(loop, 100), 60u);
    EXPECT_EQ(calls, 1);
}

TEST(WinLoop, WindowMessageWakesPump) {
    WinLoop loop;
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // this thread has a message queue from here on
    const DWORD self = GetCurrentThreadId();
    std::thread sender([&] {
        Sleep(50);
        PostThreadMessageW(self, WM_APP + 1, 0, 0);
    });
    const uint64_t waited = TimedPump(loop, 5000);
    sender.join();
    EXPECT_LT(waited, 2000u);
}

TEST(WinLoop, IdlePumpBlocksForItsTimeWithoutSpinning) {
    WinLoop loop;
    const uint64_t cpuBefore = CpuMs();
    const uint64_t waited = TimedPump(loop, 200);
    const uint64_t cpu = CpuMs() - cpuBefore;
    EXPECT_GE(waited, 180u);
    EXPECT_LT(waited, 1500u);
    // A spinning wait would use about the whole 200 ms.
    EXPECT_LT(cpu, 100u);
}

}  // namespace
}  // namespace isp
