/*
 * Implements the loop's clock, timers, posted calls and handle watching around one blocking wait.
 * Time is read from the performance counter relative to construction. Timers and posted calls are
 * kept in core_, and post() sets the auto-reset wake event so that a blocked pump() returns.
 * pump() runs posted calls and due timers, then waits over the wake event, the watched handles and
 * the message queue, and services the one source that ended the wait.
 */
#include "platform/win32/win_loop.h"

#include <windows.h>
#include <timeapi.h>

#include <stdexcept>
#include <vector>

namespace isp {

WinLoop::WinLoop() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    // A frequency of zero or less becomes 1, so nowUs never divides by zero.
    ticksPerSecond_ = f.QuadPart > 0 ? f.QuadPart : 1;
    startTicks_ = t.QuadPart;
    // The wait that returns on an auto-reset event also resets it, so one SetEvent from post ends
    // one wait.
    wakeEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset
    if (wakeEvent_ == nullptr) throw std::runtime_error("CreateEvent failed");
    // Waits and the driver's short pauses to the millisecond, not to the default 15.6 ms tick.
    timeBeginPeriod(1);
}

WinLoop::~WinLoop() {
    // Balances the timeBeginPeriod(1) of the constructor.
    timeEndPeriod(1);
    if (wakeEvent_) CloseHandle(wakeEvent_);
}

uint64_t WinLoop::nowUs() const {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    const int64_t ticks = t.QuadPart - startTicks_;
    // Split to keep the product in range for long runs.
    const int64_t whole = ticks / ticksPerSecond_, part = ticks % ticksPerSecond_;
    // With 10,000,000 ticks per second and 25,000,001 ticks, whole is 2 and part is 5,000,001,
    // giving 2,000,000 + 500,000 = 2,500,000 us.
    return static_cast<uint64_t>(whole) * 1'000'000u + static_cast<uint64_t>(part * 1'000'000 / ticksPerSecond_);
}

uint32_t WinLoop::nowMs() { return static_cast<uint32_t>(nowUs() / 1000); }

void WinLoop::sleepMs(uint32_t ms) { Sleep(ms); }

int WinLoop::addTimer(uint32_t periodMs, std::function<void()> fn) {
    return core_.addTimer(nowUs(), periodMs, std::move(fn));
}

void WinLoop::removeTimer(int id) { core_.removeTimer(id); }

void WinLoop::post(std::function<void()> fn) {
    core_.post(std::move(fn));
    SetEvent(wakeEvent_);
}

void WinLoop::watchHandle(void* handle, std::function<void()> onSignaled) {
    Watch w;
    w.generation = ++watchGeneration_;
    // The callback is held by shared_ptr and pump copies that pointer before calling it, so a
    // callback that unwatches its own handle does not destroy itself while it runs.
    w.fn = std::make_shared<std::function<void()>>(std::move(onSignaled));
    // Watching a handle again replaces its callback and gives it a new generation.
    watched_[handle] = std::move(w);
}

void WinLoop::unwatchHandle(void* handle) { watched_.erase(handle); }

void WinLoop::pump(uint32_t maxMs) {
    bool any = core_.runPosted();
    any = core_.runDueTimers(nowUs()) || any;
    // The wait blocks only when neither a posted call nor a timer ran and maxMs is nonzero;
    // otherwise a timeout of 0 makes it a poll.
    const DWORD timeoutMs = !any && maxMs > 0 ? core_.waitMs(nowUs(), maxMs) : 0;

    std::vector<HANDLE> handles;
    std::vector<std::pair<void*, uint64_t>> ids;
    handles.push_back(wakeEvent_);
    for (auto& [h, w] : watched_) {
        // The wait takes at most MAXIMUM_WAIT_OBJECTS - 1 handles, and the wake event uses one of
        // them, so watched handles past that, in map order, are not waited on.
        if (handles.size() >= MAXIMUM_WAIT_OBJECTS - 1) break;
        handles.push_back(h);
        // ids[i] belongs to handles[i + 1], because the wake event sits at index 0.
        ids.emplace_back(h, w.generation);
    }
    // Window messages end the wait too, so that a window stays alive during every wait.
    const DWORD r = MsgWaitForMultipleObjectsEx(static_cast<DWORD>(handles.size()), handles.data(), timeoutMs,
                                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0) {
        core_.runPosted();
    } else if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size()) {
        // Only the lowest signalled index is reported, so one callback runs per pump; another
        // handle that is still signalled ends the next wait at once.
        const auto& [h, generation] = ids[r - WAIT_OBJECT_0 - 1];
        auto it = watched_.find(h);
        if (it != watched_.end() && it->second.generation == generation) {
            auto fn = it->second.fn;
            if (fn && *fn) (*fn)();
        }
    } else if (r == WAIT_OBJECT_0 + handles.size()) {
        // An index equal to the handle count means input is waiting in the message queue.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));  // for the window's own loop
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // After a blocking wait, timers that came due during it run before pump returns.
    if (!any) core_.runDueTimers(nowUs());
}

}  // namespace isp
