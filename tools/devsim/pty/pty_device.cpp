#include "tools/devsim/pty/pty_device.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

namespace isp::devsim {

uint64_t monoNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint64_t monoUs() { return monoNs() / 1000; }

uint64_t PtyDevice::byteNs(uint32_t baud, char parity) const {
    return pace_ && baud ? (parity == 'N' ? 10u : 11u) * 1'000'000'000ull / baud : 0;
}

void PtyDevice::schedule(uint64_t delayUs, std::function<void()> fn) {
    timers_.emplace(monoNs() + delayUs * 1000, std::move(fn));
}

void PtyDevice::send(const uint8_t* data, size_t n, uint32_t baud, char parity) {
    if (master_ < 0) return;
    const uint64_t per = byteNs(baud, parity);
    uint64_t t = std::max(monoNs(), txFreeNs_);
    for (size_t i = 0; i < n; ++i) {
        t += per;
        out_.push_back(Byte{data[i], t, baud, parity});
    }
    txFreeNs_ = t;
}

void PtyDevice::step() {
    uint64_t now = monoNs();
    runDue(now);
    flushOut(now);
    if (vanished_) return;
    now = monoNs();
    const uint64_t next = nextDueNs(now);
    // Sleep until the next due time, rounded down: waking early only costs another pass.
    uint64_t waitNs = next > now ? next - now : 0;
    if (hup_) waitNs = std::min<uint64_t>(waitNs, 2'000'000);
    pollfd pfd{master_, POLLIN, 0};
    const timespec zero{0, 0};
    const timespec ts{static_cast<time_t>(waitNs / 1'000'000'000), static_cast<long>(waitNs % 1'000'000'000)};
    int r = ::ppoll(&pfd, 1, hup_ ? &zero : &ts, nullptr);
    // Interrupted (a stop signal) or failed: nothing was seen. A quiet poll while the host had
    // the slave closed means it opened it again; an interrupted one means nothing.
    if (r < 0) return;
    bool hupNow = r > 0 && (pfd.revents & POLLHUP);
    if (r > 0 && (pfd.revents & POLLIN)) readInput();
    if (hupNow) {
        if (!hup_) {
            hup_ = true;
            // Like a tty's close, what the host wrote is on the line before it is gone.
            deliverInput(in_.size());
            if (hostOpen_) {
                hostOpen_ = false;
                model_->hostClosed();
            }
        }
        ::usleep(static_cast<useconds_t>(std::min<uint64_t>(waitNs, 2'000'000) / 1000));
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
        // Bytes written at a new setting: look at the line before taking them.
        nextLineCheckUs_ = 0;
        hup_ = false;
        watchLine();
        // The pseudo-terminal hands the bytes over at once; on the wire they follow one another
        // at the host's rate, behind those still crossing.
        const uint64_t per = byteNs(hostBaud_, hostParity_);
        uint64_t t = std::max(monoNs(), rxFreeNs_);
        for (ssize_t i = 0; i < n; ++i) {
            t += per;
            in_.push_back(Byte{buf[i], t, hostBaud_, hostParity_});
        }
        rxFreeNs_ = t;
        if (per == 0) deliverInput(in_.size());
        if (vanished_) return;
    }
}

// Hands the first `count` bytes on the wire to the model, runs of one line setting at a time.
void PtyDevice::deliverInput(size_t count) {
    while (count > 0 && !in_.empty() && !vanished_) {
        const uint32_t baud = in_.front().baud;
        const char parity = in_.front().parity;
        std::vector<uint8_t> run;
        while (count > 0 && !in_.empty() && in_.front().baud == baud && in_.front().parity == parity) {
            run.push_back(in_.front().b);
            in_.pop_front();
            --count;
        }
        model_->hostBytes(run.data(), run.size(), baud, parity);
    }
}

// Timers and arriving input bytes, in the order of their due times (a byte before a timer of the
// same time: the device has heard it when the timer runs).
void PtyDevice::runDue(uint64_t nowNs) {
    while (!vanished_) {
        const bool input = !in_.empty() && in_.front().dueNs <= nowNs;
        const bool timer = !timers_.empty() && timers_.begin()->first <= nowNs;
        if (!input && !timer) return;
        if (input && (!timer || in_.front().dueNs <= timers_.begin()->first)) {
            deliverInput(1);
        } else {
            auto fn = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            fn();
        }
    }
}

void PtyDevice::flushOut(uint64_t nowNs) {
    std::vector<uint8_t> chunk;
    while (!out_.empty() && out_.front().dueNs <= nowNs) {
        const Byte& o = out_.front();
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

uint64_t PtyDevice::nextDueNs(uint64_t nowNs) const {
    uint64_t next = nowNs + 5'000'000;  // look at the line settings every 5 ms
    if (!timers_.empty()) next = std::min(next, timers_.begin()->first);
    if (!in_.empty()) next = std::min(next, in_.front().dueNs);
    if (!out_.empty()) next = std::min(next, out_.front().dueNs);
    if (settleUntil_) next = std::min(next, settleUntil_ * 1000);
    return next;
}

}  // namespace isp::devsim

namespace isp::devsim {

void PtyDevice::unplug() {
    if (!link_.empty()) ::unlink(link_.c_str());
}

void PtyDevice::plug() {
    if (link_.empty()) return;
    ::unlink(link_.c_str());
    (void)::symlink(slave_.c_str(), link_.c_str());
}

}  // namespace isp::devsim
