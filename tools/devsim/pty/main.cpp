// isp-devsim: the simulated device on a real pseudo-terminal.
//
// The device sits on the master side (pty_device.h); the host opens the slave, directly or through
// a COM<n> link in a port directory. The run: open the pseudo-terminal, publish it, play the
// device until a stop signal or until it vanishes, then write the memory dump.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/devsim/device_model.h"
#include "tools/devsim/hid/bus_server.h"
#include "tools/devsim/expanders/bus.h"
#include "tools/devsim/pty/command_line.h"
#include "tools/devsim/pty/pty_device.h"

namespace isp::devsim {
namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// Opens the master and returns it, with the slave's path; -1 on failure.
int openPseudoTerminal(std::string& slave) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("isp-devsim: pseudo-terminal");
        return -1;
    }
    slave = ::ptsname(master);
    // Open and close the slave once so that the master reports the host's open and close.
    int probe = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (probe >= 0) ::close(probe);
    return master;
}

// DIR/COMN -> the slave, when a port directory is given. False when the link cannot be made.
bool linkPort(const Options& o, const std::string& slave, std::string& link) {
    if (o.portsDir.empty()) return true;
    link = o.portsDir + "/COM" + std::to_string(o.port);
    ::unlink(link.c_str());
    if (::symlink(slave.c_str(), link.c_str()) != 0) {
        std::perror(("isp-devsim: " + link).c_str());
        return false;
    }
    return true;
}

// The log file ("-": stderr; none: nullptr). False when it cannot be opened.
bool openLog(const std::string& path, std::FILE*& logf) {
    logf = nullptr;
    if (path == "-") logf = stderr;
    else if (!path.empty() && !(logf = std::fopen(path.c_str(), "w"))) {
        std::perror(("isp-devsim: " + path).c_str());
        return false;
    }
    return true;
}

void closeLog(std::FILE* logf) {
    if (logf && logf != stderr) std::fclose(logf);
}

void catchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// Tells the caller that the device listens: the ready file, or the slave path on stdout.
void announce(const Options& o, const std::string& slave) {
    if (!o.readyFile.empty()) {
        std::string tmp = o.readyFile + ".tmp";
        {
            std::ofstream f(tmp);
            f << slave << "\n";
        }
        std::rename(tmp.c_str(), o.readyFile.c_str());
    } else if (o.portsDir.empty()) {
        std::cout << slave << std::endl;
    }
}

// Written beside and renamed into place: a reader sees the whole memory or none of it.
bool writeDump(const std::string& path, const std::vector<uint8_t>& memory) {
    const std::string tmp = path + ".tmp";
    bool written = false;
    {
        std::ofstream f(tmp, std::ios::binary);
        f.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
        f.close();
        written = static_cast<bool>(f);
    }
    if (!written || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::perror(("isp-devsim: " + path).c_str());
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// --hid-bus: the USB module on the simulated HID bus instead of a device on a pseudo-terminal.
int runHidBus(const Options& o, std::FILE* logf) {
    HidBusServer server(o.hidBus, [logf](const std::string& line) {
        if (!logf) return;
        std::fputs(line.c_str(), logf);
        std::fputc('\n', logf);
        std::fflush(logf);
    });
    if (!server.ok()) {
        std::fprintf(stderr, "isp-devsim: %s: %s\n", o.hidBus.c_str(), server.error().c_str());
        return 1;
    }
    HidModule& module = server.plug(o.hid);
    module.setLogSink([logf](const std::string& line) {
        if (!logf) return;
        std::fputs(line.c_str(), logf);
        std::fputc('\n', logf);
        std::fflush(logf);
    });
    // The address taken (a TCP port 0 becomes the port the bus got): in the ready file or on stdout.
    if (logf) {
        std::fprintf(logf, "BUS listening on %s\n", server.address().c_str());
        std::fflush(logf);
    }
    announce(o, server.address());
    server.run(g_stop);
    return o.dumpFile.empty() || writeDump(o.dumpFile, module.memory()) ? 0 : 1;
}

int run(int argc, char** argv) {
    Options o = parseCommandLine(argc, argv);
    if (!o.hidBus.empty()) {
        std::FILE* logf = nullptr;
        if (!openLog(o.logFile, logf)) return 1;
        catchStopSignals();
        const int status = runHidBus(o, logf);
        closeLog(logf);
        return status;
    }

    std::string slave, link;
    int master = openPseudoTerminal(slave);
    if (master < 0 || !linkPort(o, slave, link)) return 1;
    std::FILE* logf = nullptr;
    if (!openLog(o.logFile, logf)) return 1;
    catchStopSignals();

    // The line's timing is microsecond-exact: let the kernel wake the loop without its default
    // slack of tens of microseconds.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    PtyDevice pty(master, o.pace, g_stop);
    // One device, or a bus of expanders (the first member's memory is the one dumped).
    std::unique_ptr<ExpanderBus> bus;
    std::unique_ptr<DeviceModel> single;
    if (!o.bus.empty()) bus = std::make_unique<ExpanderBus>(pty, o.bus);
    else single = std::make_unique<DeviceModel>(o.profile, pty);
    DeviceModel& model = bus ? bus->member(0) : *single;
    pty.attach(bus ? static_cast<LineDevice*>(bus.get()) : single.get());
    pty.setPortLink(link, slave);
    if (logf) {
        auto sink = [logf](const std::string& line) {
            std::fputs(line.c_str(), logf);
            std::fputc('\n', logf);
            std::fflush(logf);
        };
        if (bus) bus->setLogSink(sink);
        else model.setLogSink(sink);
    }
    announce(o, slave);

    while (!g_stop && !pty.vanished()) pty.step();

    ::close(master);
    if (!link.empty()) ::unlink(link.c_str());
    const bool dumped = o.dumpFile.empty() || writeDump(o.dumpFile, model.memory());
    closeLog(logf);
    return dumped ? 0 : 1;
}

}  // namespace
}  // namespace isp::devsim

int main(int argc, char** argv) { return isp::devsim::run(argc, argv); }
