#include "tools/devsim/pty/pty_device.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace isp::devsim {

uint64_t monoUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void PtyDevice::schedule(uint64_t delayUs, std::function<void()> fn) {
    timers_.emplace(monoUs() + delayUs, std::move(fn));
}

void PtyDevice::send(const uint8_t* data, size_t n, uint32_t baud, char parity) {
    if (master_ < 0) return;
    uint64_t per = pace_ && baud ? (parity == 'N' ? 10u : 11u) * 1'000'000ull / baud : 0;
    uint64_t t = std::max(monoUs(), txFreeUs_);
    for (size_t i = 0; i < n; ++i) {
        t += per;
        out_.push_back(Out{data[i], t, baud, parity});
    }
    txFreeUs_ = t;
}

void PtyDevice::step() {
    uint64_t now = monoUs();
    runTimers(now);
    flushOut(now);
    if (vanished_) return;
    pollfd pfd{master_, POLLIN, 0};
    int timeout = nextWaitMs(now);
    if (hup_) timeout = std::min(timeout, 2);
    int r = ::poll(&pfd, 1, hup_ ? 0 : timeout);
    // Interrupted (a stop signal) or failed: nothing was seen. A quiet poll while the host had
    // the slave closed means it opened it again; an interrupted one means nothing.
    if (r < 0) return;
    bool hupNow = r > 0 && (pfd.revents & POLLHUP);
    if (r > 0 && (pfd.revents & POLLIN)) readInput();
    if (hupNow) {
        if (!hup_) {
            hup_ = true;
            if (hostOpen_) {
                hostOpen_ = false;
                model_->hostClosed();
            }
        }
        ::usleep(static_cast<useconds_t>(std::min(timeout, 2)) * 1000);
    } else if (hup_) {
        hup_ = false;  // the host opened the slave; give it a moment to set the line
        settleUntil_ = monoUs() + 3000;
    }
    watchLine();
}

bool PtyDevice::readSettings(uint32_t& baud, char& parity) {
    termios2 t{};
    if (::ioctl(master_, TCGETS2, &t) != 0) return false;
    baud = t.c_ospeed;
    parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 'O' : 'E') : 'N';
    return true;
}

void PtyDevice::watchLine() {
    if (hup_ || master_ < 0) return;
    uint64_t now = monoUs();
    if (!hostOpen_ && settleUntil_ && now < settleUntil_) return;
    if (now < nextLineCheckUs_ && hostOpen_) return;
    nextLineCheckUs_ = now + 5000;
    uint32_t b;
    char p;
    if (!readSettings(b, p)) return;
    if (!hostOpen_) {
        hostOpen_ = true;
        settleUntil_ = 0;
        hostBaud_ = b;
        hostParity_ = p;
        model_->hostOpened(b, p);
    } else if (b != hostBaud_ || p != hostParity_) {
        hostBaud_ = b;
        hostParity_ = p;
        model_->hostClosed();
        model_->hostOpened(b, p);
    }
}

void PtyDevice::readInput() {
    uint8_t buf[4096];
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return;
        if (!hostOpen_) {
            settleUntil_ = 0;
            nextLineCheckUs_ = 0;
        }
        // Bytes written at a new setting: look at the line before handing them over.
        nextLineCheckUs_ = 0;
        hup_ = false;
        watchLine();
        model_->hostBytes(buf, static_cast<size_t>(n), hostBaud_, hostParity_);
        if (vanished_) return;
    }
}

void PtyDevice::runTimers(uint64_t now) {
    while (!timers_.empty() && timers_.begin()->first <= now && !vanished_) {
        auto fn = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        fn();
    }
}

void PtyDevice::flushOut(uint64_t now) {
    std::vector<uint8_t> chunk;
    while (!out_.empty() && out_.front().dueUs <= now) {
        const Out& o = out_.front();
        bool match = hostOpen_ && hostBaud_ * 50ull >= o.baud * 49ull && hostBaud_ * 50ull <= o.baud * 51ull;
        if (hostOpen_) chunk.push_back(match ? o.b : 0x00);  // a framing error reads as 0x00
        out_.pop_front();
    }
    size_t off = 0;
    // A host that does not read fills the pty: wait for room, but never past a stop signal.
    while (off < chunk.size() && !stop_) {
        ssize_t w = ::write(master_, chunk.data() + off, chunk.size() - off);
        if (w > 0) {
            off += static_cast<size_t>(w);
        } else if (w < 0 && errno == EAGAIN) {
            pollfd pfd{master_, POLLOUT, 0};
            ::poll(&pfd, 1, 10);
        } else {
            break;  // the host went away; the rest is lost, as on a real line
        }
    }
}

int PtyDevice::nextWaitMs(uint64_t now) const {
    uint64_t next = now + 5000;  // look at the line settings every 5 ms
    if (!timers_.empty()) next = std::min(next, timers_.begin()->first);
    if (!out_.empty()) next = std::min(next, out_.front().dueUs);
    if (settleUntil_) next = std::min(next, settleUntil_);
    return next <= now ? 0 : static_cast<int>((next - now + 999) / 1000);
}

}  // namespace isp::devsim
