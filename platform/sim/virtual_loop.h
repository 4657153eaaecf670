#pragma once
// Virtual time for session tests. pump() jumps to the next scheduled event instead of waiting,
// so a session that waits 180 s runs in milliseconds and gives the same result every time.
//
// Two kinds of events: world events (a simulated device, bytes on a simulated wire) run in pump()
// and in sleepMs(); host events (timers, posted calls) run in pump() only, as on a real loop.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/event_loop.h"

namespace isp::sim {

class VirtualLoop : public IEventLoop {
public:
    uint32_t nowMs() override { return static_cast<uint32_t>(nowUs_ / 1000); }
    void pump(uint32_t maxMs) override;
    void sleepMs(uint32_t ms) override;
    int addTimer(uint32_t periodMs, std::function<void()> fn) override;
    void removeTimer(int id) override;
    void post(std::function<void()> fn) override;

    uint64_t nowUs() const { return nowUs_; }
    // Schedule a world event at an absolute virtual time (microseconds); returns its id.
    uint64_t at(uint64_t timeUs, std::function<void()> fn);
    uint64_t after(uint64_t delayUs, std::function<void()> fn) { return at(nowUs_ + delayUs, std::move(fn)); }
    void cancel(uint64_t id);
    // Advance virtual time, running world and host events on the way.
    void advanceMs(uint32_t ms);

    // Counters for tests and benchmarks.
    uint64_t pumps() const { return pumps_; }

private:
    struct Event {
        std::function<void()> fn;
        bool host = false;
        int timerId = 0;
    };
    using Key = std::pair<uint64_t, uint64_t>;  // time, sequence
    // Runs due events (time <= now) of the given kinds; returns how many ran.
    int runDue(bool includeHost);
    bool runPosted();
    void scheduleTimer(int id, uint64_t timeUs);

    uint64_t nowUs_ = 1'000'000;  // start at 1 s so that "tick - start" never goes negative
    uint64_t seq_ = 0;
    uint64_t pumps_ = 0;
    std::map<Key, Event> events_;
    std::map<int, uint32_t> timers_;  // id -> period
    int nextTimer_ = 1;
    std::mutex postMutex_;
    std::vector<std::function<void()>> posted_;
};

}  // namespace isp::sim
