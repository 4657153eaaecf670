#pragma once
// The poll()-based event loop of the console front end and the end-to-end runs.
//
// pump() blocks in poll() over the watched descriptors, an eventfd that post() writes to, and the
// deadline of the next timer, so a long wait costs no processor time and a byte on a watched
// descriptor ends the wait at once. Time comes from the monotonic clock.
//
// pump() may be called again from inside a callback (a timer body that waits itself): callbacks
// see a consistent view, a timer never runs inside its own body, and posted calls keep their order.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/loop_core.h"
#include "platform/posix/fd_loop.h"

namespace isp {

class PollLoop : public IFdLoop {
public:
    PollLoop();
    ~PollLoop() override;
    PollLoop(const PollLoop&) = delete;
    PollLoop& operator=(const PollLoop&) = delete;

    uint32_t nowMs() override;
    void pump(uint32_t maxMs) override;
    void sleepMs(uint32_t ms) override;
    int addTimer(uint32_t periodMs, std::function<void()> fn) override;
    void removeTimer(int id) override;
    void post(std::function<void()> fn) override;
    void watchFd(int fd, std::function<void()> onReadable) override;
    void unwatchFd(int fd) override;

    // Monotonic microseconds since the loop was created.
    uint64_t nowUs() const;
    bool watching(int fd) const { return watched_.count(fd) != 0; }

private:
    struct Watch {
        uint64_t generation = 0;
        std::shared_ptr<std::function<void()>> fn;
    };
    void drainWake();

    LoopCore core_;
    uint64_t startNs_ = 0;
    int wakeFd_ = -1;
    std::map<int, Watch> watched_;
    uint64_t watchGeneration_ = 0;
};

}  // namespace isp
