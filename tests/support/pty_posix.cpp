/*
 * Gives a test the master end of a pseudo-terminal, opened non-blocking so that send and receive
 * poll instead of hanging. The slave path is set only when grant and unlock both succeed.
 */
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/support/pty.h"

namespace isp::support {

Pty::Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
}

void Pty::closeMaster() {
    if (master >= 0) ::close(master);
    master = -1;
}

void Pty::send(const std::vector<uint8_t>& b) const {
    size_t done = 0;
    while (done < b.size()) {
        // A full buffer makes the non-blocking write fail, so the loop waits up to 100 ms for room
        // and retries.
        ssize_t w = ::write(master, b.data() + done, b.size() - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else {
            pollfd p{master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

std::vector<uint8_t> Pty::receive(int ms, size_t want) const {
    std::vector<uint8_t> out;
    for (int waited = 0; waited < ms && out.size() < want;) {
        pollfd p{master, POLLIN, 0};
        // Only empty 10 ms polls count toward ms. Time spent reading does not, so a busy line can
        // be read for longer than ms.
        if (::poll(&p, 1, 10) <= 0) {
            waited += 10;
            continue;
        }
        uint8_t buf[4096];
        ssize_t r = ::read(master, buf, sizeof buf);
        // A failed or empty read ends collection with whatever came so far.
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

}  // namespace isp::support
