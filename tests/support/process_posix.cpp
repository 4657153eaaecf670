/*
 * Runs test programs as child processes. ExecChild sets up the child's descriptors and environment
 * before exec. Run forks, reads the pipes with poll until they close, the deadline passes or
 * enough stdout has come, and then reaps the child. Spawn and SpawnApart differ only in whether
 * stderr gets its own pipe and whether a byte cap applies. A pending interrupt is checked on each
 * pass of the read loop.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/child.h"
#include "tests/support/process.h"

namespace isp::support {

[[noreturn]] void ExecChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, int inFd,
                            int outFd, int errFd) {
    // The ignored disposition would survive exec, so restoring the default lets the program die on
    // a reader that went away, which is the case keepBytes sets up.
    signal(SIGPIPE, SIG_DFL);  // the test process ignores it (ConsoleRun)
    if (inFd >= 0) {
        dup2(inFd, 0);
        close(inFd);
    }
    dup2(outFd, 1);
    // With errFd at -1, stderr becomes a second copy of stdout and both streams interleave in one
    // pipe.
    dup2(errFd >= 0 ? errFd : outFd, 2);
    close(outFd);
    if (errFd >= 0) close(errFd);
    // putenv keeps pointers into env's strings. They stay valid because this function ends in exec
    // or _exit and never returns.
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path. If exec fails, the child exits with
    // 127.
    execv(a[0], a.data());
    _exit(127);
}

namespace {

// Runs argv with its stdout (and, apart, its stderr) read into the run until both close, the time
// limit passes or keepBytes of stdout came.
ProcessRun Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, int limitS,
               const Interrupt* interrupt, size_t keepBytes, bool apart) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe(out) != 0) return {};
    // Without apart, err stays {-1, -1}. The child then gets errFd -1 and joins stderr to stdout,
    // and poll ignores the negative descriptor in fds[1].
    if (apart && pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return {};
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        EndWithParent(parent);
        close(out[0]);
        if (apart) close(err[0]);
        ExecChild(argv, env, -1, out[1], err[1]);
    }
    // The parent's copies of the write ends must be closed, or read would never see end of file
    // and every run would last until the deadline.
    close(out[1]);
    if (apart) close(err[1]);
    ProcessRun r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitS);
    std::chrono::steady_clock::time_point signalled{};
    bool pending = interrupt != nullptr && interrupt->signal != 0;
    int fds[2] = {out[0], err[0]};
    std::string* into[2] = {&r.out, &r.err};
    for (;;) {
        if (fds[0] < 0 && fds[1] < 0) break;
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now())
                                              .count());
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (pending && interrupt->due()) {
            kill(pid, interrupt->signal);
            signalled = std::chrono::steady_clock::now();
            pending = false;
        }
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        // While an interrupt is pending, poll waits at most 20 ms so that `due` is asked again
        // soon. A timeout or interrupted poll loops back to the deadline check.
        if (poll(p, 2, pending ? std::min(left, 20) : left) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i], buf, sizeof buf);
            // End of file or an error retires that stream. The loop ends once both entries are -1.
            if (n <= 0) {
                close(fds[i]);
                fds[i] = -1;
                continue;
            }
            into[i]->append(buf, static_cast<size_t>(n));
        }
        // Only stdout counts toward keepBytes. The descriptors are then closed below while the
        // program may still be writing.
        if (r.out.size() >= keepBytes) break;
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
    int st = 0;
    // The output may have been closed early: the program still ends within the time limit.
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child killed at the deadline has not exited normally and reports -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // The time runs to the end of the wait, so it includes up to 10 ms of sleep granularity.
    if (signalled != std::chrono::steady_clock::time_point{})
        r.msAfterSignal = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - signalled)
                                                .count());
    return r;
}

}  // namespace

ProcessRun Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int limitS,
                 const Interrupt* interrupt, size_t keepBytes) {
    return Run(argv, env, limitS, interrupt, keepBytes, false);
}

ProcessRun SpawnApart(const std::vector<std::string>& argv, const std::vector<std::string>& env, int limitS,
                      const Interrupt* interrupt) {
    return Run(argv, env, limitS, interrupt, SIZE_MAX, true);
}

}  // namespace isp::support
