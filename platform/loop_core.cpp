/*
 * Keeps periodic timers keyed by rising ids and a queue of calls posted from other threads. The
 * system loop asks waitMs how long to block, then runs runDueTimers and runPosted on its own
 * thread. Only the posted queue is guarded by the mutex.
 */
#include "platform/loop_core.h"

#include <vector>

namespace isp {

int LoopCore::addTimer(uint64_t nowUs, uint32_t periodMs, std::function<void()> fn) {
    const int id = nextTimer_++;
    Timer t;
    // A zero period becomes 1 ms, and the first run falls one period after nowUs.
    t.periodMs = periodMs == 0 ? 1 : periodMs;
    t.dueUs = nowUs + uint64_t(t.periodMs) * 1000;
    t.fn = std::make_shared<std::function<void()>>(std::move(fn));
    timers_.emplace(id, std::move(t));
    return id;
}

void LoopCore::post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(postMutex_);
    posted_.push_back(std::move(fn));
}

bool LoopCore::runPosted() {
    // One call at a time, so that a nested pump inside a posted call continues in order.
    size_t n;
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        // Only the calls queued up to here run, and calls posted meanwhile wait for the next call.
        // The empty check below covers a nested pump that has already taken them.
        n = posted_.size();
    }
    bool ran = false;
    for (size_t i = 0; i < n; ++i) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(postMutex_);
            if (posted_.empty()) break;
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        ran = true;
        if (fn) fn();
    }
    return ran;
}

bool LoopCore::runDueTimers(uint64_t now) {
    bool ran = false;
    std::vector<int> due;
    for (auto& [id, t] : timers_)
        if (!t.running && t.dueUs <= now) due.push_back(id);
    for (int id : due) {
        auto it = timers_.find(id);
        if (it == timers_.end() || it->second.running) continue;
        Timer& t = it->second;
        // Next period from the due time; after a long stall, from now (no burst of catch-ups).
        t.dueUs += uint64_t(t.periodMs) * 1000;
        // Example: with a period of 10 ms, due at 100000 us and now at 135000 us, 110000 is
        // already past, so the next run is set to 145000.
        if (t.dueUs <= now) t.dueUs = now + uint64_t(t.periodMs) * 1000;
        t.running = true;
        // The shared_ptr copy keeps the function alive if the callback removes its own timer.
        auto fn = t.fn;
        (*fn)();
        ran = true;
        auto again = timers_.find(id);
        if (again != timers_.end()) again->second.running = false;
    }
    return ran;
}

uint32_t LoopCore::waitMs(uint64_t now, uint32_t maxMs) const {
    uint64_t limitUs = now + uint64_t(maxMs) * 1000;
    for (auto& [id, t] : timers_)
        if (!t.running && t.dueUs < limitUs) limitUs = t.dueUs;
    const uint64_t waitUs = limitUs > now ? limitUs - now : 0;
    // Rounded up, so 1500 us becomes 2 ms and the loop never wakes before the timer is due.
    return static_cast<uint32_t>((waitUs + 999) / 1000);
}

}  // namespace isp
