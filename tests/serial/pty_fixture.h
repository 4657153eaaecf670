#pragma once
// A pseudo-terminal pair published as COM1 in a temporary ISP_PORTS_DIR, with the poll() loop,
// the POSIX serial system and the port component on top.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "components/tamrs.h"
#include "platform/posix/poll_loop.h"
#include "platform/posix/serial_posix.h"

namespace isp::serialtest {

class TempDir {
public:
    TempDir() {
        char t[] = "/tmp/isp-ports-XXXXXX";
        path_ = mkdtemp(t) ? t : "";
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path_ + "'";
        if (!path_.empty()) (void)std::system(cmd.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~Pty() { closeMaster(); }
    void closeMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    void send(const std::vector<uint8_t>& b) const {
        size_t done = 0;
        while (done < b.size()) {
            ssize_t w = ::write(master, b.data() + done, b.size() - done);
            if (w > 0) done += static_cast<size_t>(w);
            else {
                pollfd p{master, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }
    // Everything the far side receives within ms.
    std::vector<uint8_t> receive(int ms, size_t want = SIZE_MAX) const {
        std::vector<uint8_t> out;
        for (int waited = 0; waited < ms && out.size() < want;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) {
                waited += 10;
                continue;
            }
            uint8_t buf[4096];
            ssize_t r = ::read(master, buf, sizeof buf);
            if (r <= 0) break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
};

struct PtyWorld {
    TempDir dir;
    Pty pty;
    PollLoop loop;
    PortMapSource source;
    PosixSerialSystem sys;
    TAMRS rs;
    PtyWorld() : source(makeSource()), sys(loop, source), rs(sys, loop) {}
    PortMapSource makeSource() {
        PortMapSource s;
        s.portsDir = dir.path();
        s.mapFile = "/nonexistent";
        if (symlink(pty.slave.c_str(), (dir.path() + "/COM1").c_str()) != 0) s.portsDir.clear();
        return s;
    }
    PosixSerialPort* port() { return dynamic_cast<PosixSerialPort*>(rs.port()); }
};

}  // namespace isp::serialtest
