// The station processes on POSIX: fork and exec, stdout and stderr through pipes watched by the
// poll loop. Each station leads a process group of its own, so that Stop (SIGTERM) and the end by
// force (SIGKILL) reach whatever it started too (a wrapper script and the updater under it), and
// a key typed at the terminal reaches the batch alone, which then stops every station. A
// station's end is noticed through a pidfd once its streams have closed, so that a station that
// closes its output early never holds up the loop.
#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/posix/console_posix.h"
#include "platform/posix/poll_loop.h"
#include "platform/posix/stop_signals.h"
#include "tools/isp-batch/station_process.h"

extern char** environ;

namespace isp::batch {
namespace {

ProcessEnd EndOf(int waitStatus) {
    ProcessEnd e;
    e.exited = WIFEXITED(waitStatus);
    if (e.exited) e.code = static_cast<uint32_t>(WEXITSTATUS(waitStatus));
    return e;
}

// The environment of a station: the batch's own, with the given names replaced or added.
std::vector<std::string> StationEnvironment(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : set) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    return env;
}

class PosixStation : public StationProcess {
public:
    PosixStation(PollLoop& loop, StationOutput output) : loop_(loop), output_(std::move(output)) {}

    ~PosixStation() override {
        for (int* fd : {&out_, &err_, &pidFd_})
            if (*fd >= 0) {
                loop_.unwatchFd(*fd);
                ::close(*fd);
            }
        if (pid_ > 0) {
            // Only when the batch itself ends early: a station never outlives it.
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool start(const StationCommand& command, std::string& why) {
        const std::vector<std::string> env = StationEnvironment(command.environment);
        std::vector<const char*> argv{command.program.c_str()};
        for (const auto& a : command.arguments) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        std::vector<const char*> envp;
        for (const auto& e : env) envp.push_back(e.c_str());
        envp.push_back(nullptr);

        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            why = std::strerror(errno);
            return false;
        }
        if (::pipe2(err, O_CLOEXEC) != 0) {
            why = std::strerror(errno);
            ::close(out[0]);
            ::close(out[1]);
            return false;
        }
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls from here to exec. A station never outlives the batch.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            ::setpgid(0, 0);
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execve(argv[0], const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
            static const char kFailed[] = "cannot run the updater\n";
            (void)!::write(2, kFailed, sizeof kFailed - 1);
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        if (pid_ > 0) ::setpgid(pid_, pid_);  // as the child does: whichever comes first
        if (pid_ < 0) {
            why = std::strerror(errno);
            ::close(out[0]);
            ::close(err[0]);
            return false;
        }
        out_ = out[0];
        err_ = err[0];
        for (int fd : {out_, err_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        loop_.watchFd(out_, [this] { readFrom(out_, outLines_, output_.onOutLine); });
        loop_.watchFd(err_, [this] { readFrom(err_, errLines_, output_.onErrLine); });
        return true;
    }

    // The group is signalled only while its leader is not reaped, so its number is still its own.
    bool askToStop() override { return pid_ <= 0 || ::kill(-pid_, SIGTERM) == 0; }

    void kill() override {
        if (pid_ > 0) ::kill(-pid_, SIGKILL);
    }

private:
    void readFrom(int& fd, LineSplitter& lines, const std::function<void(const std::string&)>& onLine) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                lines.add(chunk, static_cast<size_t>(n), onLine);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            break;  // the end of the stream (or an error that ends it)
        }
        lines.finish(onLine);
        loop_.unwatchFd(fd);
        ::close(fd);
        fd = -1;
        if (out_ < 0 && err_ < 0) reap();
    }

    // Both streams have ended: the end comes when the process has.
    void reap() {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) return ended(status);
        pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidFd_ < 0) {
            // A kernel without pidfds: the process has closed its output, so it is ending.
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            return ended(status);
        }
        ::fcntl(pidFd_, F_SETFD, FD_CLOEXEC);
        loop_.watchFd(pidFd_, [this] {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) != pid_) return;
            loop_.unwatchFd(pidFd_);
            ::close(pidFd_);
            pidFd_ = -1;
            ended(st);
        });
    }

    void ended(int status) {
        pid_ = -1;
        if (output_.onEnd) output_.onEnd(EndOf(status));
    }

    PollLoop& loop_;
    StationOutput output_;
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1, pidFd_ = -1;
    LineSplitter outLines_, errLines_;
};

class PosixBatchSystem : public BatchSystem {
public:
    PosixBatchSystem() : stops_(loop_), out_(loop_, -1, STDOUT_FILENO) {}

    IEventLoop& loop() override { return loop_; }
    IStopRequests& stops() override { return stops_; }
    IConsoleIo& out() override { return out_; }

    std::string defaultProgram() const override {
        char buf[PATH_MAX + 1];
        const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
        if (n <= 0) return "./isp";
        const std::string self(buf, static_cast<size_t>(n));
        return self.substr(0, self.rfind('/')) + "/isp";
    }

    bool canRun(const std::string& program, std::string& why) const override {
        if (::access(program.c_str(), X_OK) == 0) return true;
        why = std::strerror(errno);
        return false;
    }

    std::unique_ptr<StationProcess> start(const StationCommand& command, StationOutput output,
                                          std::string& why) override {
        auto station = std::make_unique<PosixStation>(loop_, std::move(output));
        if (!station->start(command, why)) return nullptr;
        return station;
    }

private:
    PollLoop loop_;
    StopSignals stops_;
    FdConsole out_;
};

}  // namespace

std::unique_ptr<BatchSystem> MakeBatchSystem() { return std::make_unique<PosixBatchSystem>(); }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

std::string StopRequestNames() { return "Ctrl+C, SIGTERM or SIGHUP"; }

std::string StationLogName(const std::string& port) { return "COM" + port + ".log"; }

}  // namespace isp::batch
