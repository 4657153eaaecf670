/*
 * Writes console output to one descriptor and reports input from another through the fd loop.
 * startReading registers onReadable, and each readable event delivers the bytes of one read. End
 * of input or a read error arrives as an empty string, after the watch has been stopped.
 */
#include "platform/posix/console_posix.h"

#include <unistd.h>

#include <cerrno>

namespace isp {

FdConsole::FdConsole(IFdLoop& loop, int inFd, int outFd)
    : loop_(loop), inFd_(inFd), outFd_(outFd), tty_(outFd >= 0 && ::isatty(outFd) == 1) {}

FdConsole::~FdConsole() { stopReading(); }

void FdConsole::write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(outFd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // stdout gone: nothing more to say
        done += static_cast<size_t>(n);
    }
}

void FdConsole::startReading(std::function<void(const std::string&)> onInput) {
    // A later call only replaces the callback, and the descriptor is registered once.
    onInput_ = std::move(onInput);
    if (watching_) return;
    if (inFd_ < 0) return;  // no input at all: nothing ever arrives
    watching_ = true;
    loop_.watchFd(inFd_, [this] { onReadable(); });
}

void FdConsole::stopReading() {
    if (watching_) loop_.unwatchFd(inFd_);
    watching_ = false;
}

void FdConsole::onReadable() {
    char buf[512];
    ssize_t n;
    do {
        n = ::read(inFd_, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    // A wakeup with nothing to read on a non-blocking descriptor is not the end of input.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        // Unwatched before the callback, so a descriptor at its end does not keep waking the loop.
        stopReading();
        if (onInput_) onInput_(std::string());
        return;
    }
    if (onInput_) onInput_(std::string(buf, static_cast<size_t>(n)));
}

}  // namespace isp
