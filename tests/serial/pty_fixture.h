#pragma once
// A pseudo-terminal pair published as COM1 in a temporary ISP_PORTS_DIR, with the poll() loop,
// the POSIX serial system and the port component on top.
#include <unistd.h>

#include <string>

#include "components/tamrs.h"
#include "platform/posix/poll_loop.h"
#include "platform/posix/serial_posix.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"

namespace isp::serialtest {

using support::Pty;
using support::TempDir;

struct PtyWorld {
    TempDir dir{"isp-ports"};
    Pty pty;
    PollLoop loop;
    PortMapSource source;
    PosixSerialSystem sys;
    TAMRS rs;
    // info: the driver calls of the low-latency request; nullptr = the system's.
    explicit PtyWorld(SerialInfoIo* info = nullptr) : source(makeSource()), sys(loop, source, info), rs(sys, loop) {}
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
