#include "platform/posix/stop_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace isp {
namespace {

// The write end for the handler; set once per process while a StopSignals exists.
volatile sig_atomic_t g_writeFd = -1;  // NOLINT: a signal handler can reach nothing else
struct sigaction g_oldInt, g_oldTerm, g_oldHup, g_oldPipe;

extern "C" void OnSignal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    if (g_writeFd >= 0) {
        ssize_t r = ::write(g_writeFd, &b, 1);
        (void)r;
    }
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(IFdLoop& loop) : loop_(loop) {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        fds_[0] = fds_[1] = -1;
        return;
    }
    g_writeFd = fds_[1];
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a signal interrupts any blocking call (an open, a read, a wait) so that a
    // request to stop is never held up by a call that does not return.
    sa.sa_flags = 0;
    ::sigaction(SIGINT, &sa, &g_oldInt);
    ::sigaction(SIGTERM, &sa, &g_oldTerm);
    // A closed terminal or a dropped remote login is a request to stop, like SIGTERM.
    ::sigaction(SIGHUP, &sa, &g_oldHup);
    // A reader that went away (`isp ... | head`) must not end the session: writes to it fail with
    // EPIPE and the output is dropped, while the exit status still tells the outcome.
    struct sigaction ign{};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGPIPE, &ign, &g_oldPipe);
}

StopSignals::~StopSignals() {
    unwatch();
    if (fds_[0] < 0) return;
    ::sigaction(SIGINT, &g_oldInt, nullptr);
    ::sigaction(SIGTERM, &g_oldTerm, nullptr);
    ::sigaction(SIGHUP, &g_oldHup, nullptr);
    ::sigaction(SIGPIPE, &g_oldPipe, nullptr);
    g_writeFd = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void StopSignals::watch(std::function<void()> onRequest) {
    if (fds_[0] < 0) return;
    unwatch();
    watching_ = true;
    loop_.watchFd(fds_[0], [this, onRequest = std::move(onRequest)] {
        if (drain() > 0 && onRequest) onRequest();
    });
}

void StopSignals::unwatch() {
    if (watching_) loop_.unwatchFd(fds_[0]);
    watching_ = false;
}

int StopSignals::drain() {
    int n = 0;
    unsigned char buf[64];
    for (;;) {
        const ssize_t r = ::read(fds_[0], buf, sizeof buf);
        if (r > 0) {
            n += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        return n;
    }
}

}  // namespace isp
