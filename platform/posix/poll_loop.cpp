/*
 * post() queues into LoopCore and then bumps the eventfd counter, which ends a poll() that is
 * already waiting. pump() first runs posted calls and due timers. It then polls the wake
 * descriptor and a snapshot of the watched descriptors, and dispatches what became readable.
 */
#include "platform/posix/poll_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace isp {
namespace {

uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

}  // namespace

PollLoop::PollLoop() : startNs_(MonotonicNs()) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");
}

PollLoop::~PollLoop() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

uint64_t PollLoop::nowUs() const { return (MonotonicNs() - startNs_) / 1000; }

// Truncated to 32 bits, so the value wraps after 2^32 ms, about 49.7 days of loop time.
uint32_t PollLoop::nowMs() { return static_cast<uint32_t>(nowUs() / 1000); }

void PollLoop::sleepMs(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
    // clock_nanosleep returns the error number instead of setting errno, and writes the time left
    // back into ts, so an interrupted sleep resumes with the remainder.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

int PollLoop::addTimer(uint32_t periodMs, std::function<void()> fn) {
    return core_.addTimer(nowUs(), periodMs, std::move(fn));
}

void PollLoop::removeTimer(int id) { core_.removeTimer(id); }

void PollLoop::post(std::function<void()> fn) {
    core_.post(std::move(fn));
    uint64_t one = 1;
    ssize_t r = ::write(wakeFd_, &one, sizeof one);
    (void)r;  // a full counter still wakes the loop
}

void PollLoop::watchFd(int fd, std::function<void()> onReadable) {
    Watch w;
    w.generation = ++watchGeneration_;
    w.fn = std::make_shared<std::function<void()>>(std::move(onReadable));
    watched_[fd] = std::move(w);
}

void PollLoop::unwatchFd(int fd) { watched_.erase(fd); }

void PollLoop::drainWake() {
    uint64_t v;
    while (::read(wakeFd_, &v, sizeof v) > 0) {
    }
}

void PollLoop::pump(uint32_t maxMs) {
    bool any = core_.runPosted();
    any = core_.runDueTimers(nowUs()) || any;
    // If anything ran already, poll only checks readiness with timeout 0. Otherwise it waits until
    // the next timer is due, at most maxMs.
    const int timeoutMs = !any && maxMs > 0 ? static_cast<int>(core_.waitMs(nowUs(), maxMs)) : 0;

    std::vector<pollfd> fds;
    std::vector<std::pair<int, uint64_t>> ids;
    fds.reserve(watched_.size() + 1);
    fds.push_back(pollfd{wakeFd_, POLLIN, 0});
    for (auto& [fd, w] : watched_) {
        fds.push_back(pollfd{fd, POLLIN, 0});
        ids.emplace_back(fd, w.generation);
    }
    int r = ::poll(fds.data(), fds.size(), timeoutMs);
    if (r < 0) return;  // EINTR: a signal is an event too
    if (fds[0].revents) {
        drainWake();
        core_.runPosted();
    }
    for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        auto it = watched_.find(ids[i - 1].first);
        // A descriptor unwatched during this pump, or unwatched and watched again under a new
        // generation, is skipped. The shared_ptr copy keeps the callback alive if it unwatches
        // itself.
        if (it == watched_.end() || it->second.generation != ids[i - 1].second) continue;
        auto fn = it->second.fn;
        if (fn && *fn) (*fn)();
    }
    // When the first pass ran nothing, the timers that came due during the wait run now.
    if (!any) core_.runDueTimers(nowUs());
}

}  // namespace isp
