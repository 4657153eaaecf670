// isp-batch: programs several stations at once. One "isp PORT FULLAUTO" process per port, each on
// its own (a failing station cannot stop the others); one live line per station from its JSON
// progress; a summary table at the end. SIGINT, SIGTERM and SIGHUP stop every station (each
// gets SIGTERM, which is its Stop) and the summary still comes.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/option_table.h"
#include "tools/isp-batch/batch.h"

namespace {

using isp::batch::Station;

const std::vector<isp::OptionInfo>& Options() {
    static const std::vector<isp::OptionInfo> table = {
        {"--program", "FILE", "the updater to run (default: isp beside isp-batch)"},
        {"--mode", "MODE", "FULLAUTO (default) or FULLAUTODEFAULT"},
        {"--log-dir", "DIR", "keep each station's status lines in DIR/COM<PORT>.log"},
        {"--help", "", "print this help and exit"},
        {"--version", "", "print the version and exit"},
    };
    return table;
}

std::string Help() {
    return "Usage: isp-batch [OPTION]... PORT...\n"
           "\n"
           "Programs the devices on the given serial ports (numbers 1..256, as for isp) at the same\n"
           "time: one isp process per port. Shows one line per station while they run and a summary\n"
           "table at the end. Ctrl+C stops every station.\n"
           "\n"
           "Options:\n" +
           isp::FormatOptionList(Options()) +
           "\n"
           "Exit status:\n"
           "  0   every station programmed its device or found it up to date (result 6 or 5)\n"
           "  1   at least one station failed\n"
           "  64  unknown option or unusable argument\n"
           "  130 stopped (Ctrl+C, SIGTERM or SIGHUP)\n";
}

int pipeForSignals[2] = {-1, -1};
volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int) {
    stopRequested = 1;
    const int saved = errno;
    (void)!::write(pipeForSignals[1], "s", 1);
    errno = saved;
}

std::string SelfDir() {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

bool PortNumber(const std::string& s) {
    if (s.empty() || s.size() > 3 || s[0] == '0') return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    const int v = std::atoi(s.c_str());
    return v >= 1 && v <= 256;
}

struct Process {
    pid_t pid = -1;
    int out = -1;  // JSON progress lines
    int err = -1;  // status lines
    std::string outBuf, errBuf;
    int log = -1;
};

Process Launch(const std::string& program, const std::string& port, const std::string& mode,
               const std::string& logDir) {
    Process p;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return p;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return p;
    }
    const pid_t parent = ::getpid();
    p.pid = ::fork();
    if (p.pid == 0) {
        // A station never outlives the batch.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::setenv("ISP_UI", "console", 1);
        const char* argv[] = {program.c_str(), port.c_str(), mode.c_str(), "--progress-json", "-", nullptr};
        ::execv(program.c_str(), const_cast<char* const*>(argv));
        std::fprintf(stderr, "cannot run %s: %s\n", program.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (p.pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return p;
    }
    p.out = out[0];
    p.err = err[0];
    if (!logDir.empty())
        p.log = ::open((logDir + "/COM" + port + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return p;
}

// Reads what is there; false at the end of the stream.
bool Drain(int fd, std::string& buf, int log) {
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    if (log >= 0) (void)!::write(log, chunk, static_cast<size_t>(n));
    return true;
}

class Screen {
public:
    explicit Screen(bool tty) : tty_(tty) {}
    void draw(const std::vector<Station>& stations, std::vector<std::string>& shown) {
        if (tty_) {
            std::string out;
            if (drawn_ > 0) out += "\x1b[" + std::to_string(drawn_) + "A";
            for (const Station& s : stations) out += "\r\x1b[2K" + isp::batch::StatusLine(s) + "\n";
            drawn_ = stations.size();
            std::fputs(out.c_str(), stdout);
        } else {
            // Not a terminal: a line when a station's stage or result changes, and every 25 %.
            for (size_t i = 0; i < stations.size(); ++i) {
                const Station& s = stations[i];
                const std::string key = s.finished ? "end" : s.stage + "/" + std::to_string(s.percent < 0 ? -1 : s.percent / 25);
                if (key == shown[i]) continue;
                shown[i] = key;
                std::printf("%s\n", isp::batch::StatusLine(s).c_str());
            }
        }
        std::fflush(stdout);
    }

private:
    bool tty_;
    size_t drawn_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string program = SelfDir() + "/isp", mode = "FULLAUTO", logDir;
    std::vector<std::string> ports;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || a.rfind("-", 0) != 0) {
            if (!PortNumber(a)) {
                std::fprintf(stderr, "isp-batch: \"%s\" is not a port number 1..256\n", isp::PrintableArgument(a).c_str());
                return isp::kUsageExitStatus;
            }
            for (const auto& p : ports)
                if (p == a) {
                    std::fprintf(stderr, "isp-batch: port %s is given twice\n", a.c_str());
                    return isp::kUsageExitStatus;
                }
            ports.push_back(a);
            continue;
        }
        if (a == "--help") {
            std::fputs(Help().c_str(), stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("isp-batch %s\n", ISP_VERSION);
            return 0;
        }
        if (a != "--program" && a != "--mode" && a != "--log-dir") {
            std::fprintf(stderr, "%s\n", isp::UnknownOptionMessage("isp-batch", a).c_str());
            return isp::kUsageExitStatus;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "isp-batch: %s needs a value\n", a.c_str());
            return isp::kUsageExitStatus;
        }
        const std::string v = argv[++i];
        if (a == "--program") program = v;
        else if (a == "--log-dir") logDir = v;
        else {
            std::string upper;
            for (char c : v) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
            if (upper != "FULLAUTO" && upper != "FULLAUTODEFAULT") {
                std::fprintf(stderr, "isp-batch: --mode wants FULLAUTO or FULLAUTODEFAULT\n");
                return isp::kUsageExitStatus;
            }
            mode = upper;
        }
    }
    if (ports.empty()) {
        std::fprintf(stderr, "isp-batch: no port given (isp-batch --help shows the usage)\n");
        return isp::kUsageExitStatus;
    }
    if (::access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "isp-batch: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
        return isp::kUsageExitStatus;
    }

    if (::pipe2(pipeForSignals, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<Station> stations(ports.size());
    std::vector<Process> procs(ports.size());
    std::vector<std::string> shown(ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        stations[i].port = ports[i];
        procs[i] = Launch(program, ports[i], mode, logDir);
        if (procs[i].pid < 0) {
            stations[i].finished = true;
            stations[i].lastMessage = "could not start";
        }
    }
    Screen screen(::isatty(STDOUT_FILENO) == 1);
    screen.draw(stations, shown);

    bool stopSent = false;
    for (;;) {
        if (stopRequested && !stopSent) {
            stopSent = true;
            for (const Process& p : procs)
                if (p.pid > 0) ::kill(p.pid, SIGTERM);
        }
        std::vector<pollfd> fds;
        std::vector<std::pair<size_t, bool>> owner;  // station, stdout?
        fds.push_back({pipeForSignals[0], POLLIN, 0});
        owner.push_back({0, false});
        for (size_t i = 0; i < procs.size(); ++i) {
            if (procs[i].out >= 0) {
                fds.push_back({procs[i].out, POLLIN, 0});
                owner.push_back({i, true});
            }
            if (procs[i].err >= 0) {
                fds.push_back({procs[i].err, POLLIN, 0});
                owner.push_back({i, false});
            }
        }
        if (fds.size() == 1) break;  // every station's output has ended
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            char b[16];
            while (::read(pipeForSignals[0], b, sizeof b) > 0) {
            }
        }
        for (size_t k = 1; k < fds.size(); ++k) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const size_t i = owner[k].first;
            Process& p = procs[i];
            const bool isOut = owner[k].second;
            int& fd = isOut ? p.out : p.err;
            std::string& buf = isOut ? p.outBuf : p.errBuf;
            const bool open = Drain(fd, buf, isOut ? -1 : p.log);
            for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
                const std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                if (isOut) isp::batch::ApplyProgressLine(stations[i], line);
                else if (!line.empty() && line.rfind("RESULT=", 0) != 0) stations[i].lastMessage = line;
            }
            if (!open) {
                ::close(fd);
                fd = -1;
            }
        }
        for (size_t i = 0; i < procs.size(); ++i) {
            Process& p = procs[i];
            if (p.pid > 0 && p.out < 0 && p.err < 0) {
                int st = 0;
                if (::waitpid(p.pid, &st, 0) == p.pid) isp::batch::ApplyExit(stations[i], st);
                p.pid = -1;
                if (p.log >= 0) ::close(p.log);
                p.log = -1;
            }
        }
        screen.draw(stations, shown);
    }
    for (size_t i = 0; i < procs.size(); ++i) {
        if (procs[i].pid > 0) {
            int st = 0;
            if (::waitpid(procs[i].pid, &st, 0) == procs[i].pid) isp::batch::ApplyExit(stations[i], st);
        }
    }
    screen.draw(stations, shown);
    std::printf("\n%s", isp::batch::SummaryTable(stations).c_str());
    for (const Station& s : stations)
        if (!isp::batch::Succeeded(s) && !s.lastMessage.empty())
            std::printf("COM%s: %s\n", s.port.c_str(), s.lastMessage.c_str());
    std::fflush(stdout);
    if (stopRequested) return 130;
    for (const Station& s : stations)
        if (!isp::batch::Succeeded(s)) return 1;
    return 0;
}
