/*
 * Runs a virtual clock over one ordered map of events keyed by (time, sequence), so events due at
 * the same microsecond run in the order they were scheduled. World events come from at() and
 * after(); host events are timers and calls queued by post(). pump() and advanceMs() run both
 * kinds, while sleepMs() moves time past host events without running them. Virtual time only moves
 * forward, and it moves only in pump(), sleepMs() and advanceMs().
 */
#include "platform/sim/virtual_loop.h"

namespace isp::sim {

uint64_t VirtualLoop::at(uint64_t timeUs, std::function<void()> fn) {
    uint64_t id = ++seq_;
    // A time already past is clamped to now, so the event runs on the next run of due events
    // instead of being lost.
    events_.emplace(Key{timeUs < nowUs_ ? nowUs_ : timeUs, id}, Event{std::move(fn), false, 0});
    return id;
}

void VirtualLoop::cancel(uint64_t id) {
    // Linear scan, because the map is ordered by time and not by id; an unknown or already-run id
    // is ignored.
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->first.second == id) {
            events_.erase(it);
            return;
        }
    }
}

void VirtualLoop::scheduleTimer(int id, uint64_t timeUs) {
    events_.emplace(Key{timeUs, ++seq_}, Event{nullptr, true, id});
}

int VirtualLoop::addTimer(uint32_t periodMs, std::function<void()> fn) {
    int id = nextTimer_++;
    timers_[id] = periodMs;
    uint64_t key = ++seq_;
    // The first firing is one period from now: a 100 ms timer added at 1,000,000 us first fires at
    // 1,100,000 us.
    events_.emplace(Key{nowUs_ + uint64_t(periodMs) * 1000, key}, Event{std::move(fn), true, id});
    return id;
}

void VirtualLoop::removeTimer(int id) {
    // Dropping the period entry also stops a firing already taken out by runDue, which then finds
    // no period and skips it.
    timers_.erase(id);
    for (auto it = events_.begin(); it != events_.end();) {
        if (it->second.timerId == id) it = events_.erase(it);
        else ++it;
    }
}

void VirtualLoop::post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(postMutex_);
    posted_.push_back(std::move(fn));
}

// The queue is swapped out under the lock and run outside it, so a call that posts again lands in
// the next batch.
bool VirtualLoop::runPosted() {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        batch.swap(posted_);
    }
    for (auto& fn : batch) fn();
    return !batch.empty();
}

int VirtualLoop::runDue(bool includeHost) {
    int ran = 0;
    for (;;) {
        auto it = events_.begin();
        // When host events are excluded, due host events are stepped over so that a world event
        // behind them can still run.
        while (it != events_.end() && it->first.first <= nowUs_ && it->second.host && !includeHost)
            ++it;
        if (it == events_.end() || it->first.first > nowUs_) break;
        Event ev = std::move(it->second);
        uint64_t when = it->first.first;
        events_.erase(it);
        if (ev.timerId != 0) {
            auto t = timers_.find(ev.timerId);
            if (t == timers_.end()) continue;
            // The next firing counts from the scheduled time, not from now, so a late run does not
            // shift the period. It is queued before fn runs, so removeTimer inside fn can erase
            // it.
            uint64_t next = when + uint64_t(t->second) * 1000;
            events_.emplace(Key{next, ++seq_}, Event{ev.fn, true, ev.timerId});
        }
        if (ev.fn) ev.fn();
        ++ran;
    }
    return ran;
}

void VirtualLoop::pump(uint32_t maxMs) {
    ++pumps_;
    bool any = runPosted();
    any = runDue(true) > 0 || any;
    // Only an idle pump with a wait allowed moves time, to the earliest event within the limit or
    // to the limit itself.
    if (any || maxMs == 0) return;
    uint64_t limit = nowUs_ + uint64_t(maxMs) * 1000;
    auto it = events_.begin();
    if (it != events_.end() && it->first.first <= limit) {
        nowUs_ = it->first.first;
        runDue(true);
    } else {
        nowUs_ = limit;
    }
}

void VirtualLoop::sleepMs(uint32_t ms) {
    uint64_t limit = nowUs_ + uint64_t(ms) * 1000;
    for (;;) {
        auto it = events_.begin();
        while (it != events_.end() && it->second.host) ++it;
        if (it == events_.end() || it->first.first > limit) break;
        nowUs_ = it->first.first;
        runDue(false);
    }
    nowUs_ = limit;
}

void VirtualLoop::advanceMs(uint32_t ms) {
    uint64_t limit = nowUs_ + uint64_t(ms) * 1000;
    for (;;) {
        runPosted();
        auto it = events_.begin();
        if (it == events_.end() || it->first.first > limit) break;
        nowUs_ = it->first.first;
        runDue(true);
    }
    nowUs_ = limit;
}

}  // namespace isp::sim
