#pragma once
// The part of a real event loop that every system shares: periodic timers and calls posted from
// other threads, run on the loop's thread. The system's loop blocks (poll(), MsgWait...) and asks
// this core how long it may block and what is due.
//
// Callbacks may pump the loop again: a timer never runs inside its own body, and posted calls
// run one at a time in order, so a nested pump inside a posted call continues with the next.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace isp {

class LoopCore {
public:
    int addTimer(uint64_t nowUs, uint32_t periodMs, std::function<void()> fn);
    void removeTimer(int id) { timers_.erase(id); }
    // Thread-safe; the caller wakes its loop afterwards.
    void post(std::function<void()> fn);

    // Runs the posted calls queued so far; true when any ran.
    bool runPosted();
    // Runs the timers due at nowUs(); true when any ran.
    bool runDueTimers(uint64_t nowUs);
    // Milliseconds the loop may block from nowUs: up to maxMs, less when a timer falls due first.
    uint32_t waitMs(uint64_t nowUs, uint32_t maxMs) const;

private:
    struct Timer {
        uint32_t periodMs = 0;
        uint64_t dueUs = 0;
        bool running = false;
        std::shared_ptr<std::function<void()>> fn;
    };
    std::map<int, Timer> timers_;
    int nextTimer_ = 1;
    std::mutex postMutex_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace isp
