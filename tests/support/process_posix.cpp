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
                            int outFd) {
    signal(SIGPIPE, SIG_DFL);  // the test process ignores it (ConsoleRun)
    if (inFd >= 0) {
        dup2(inFd, 0);
        close(inFd);
    }
    dup2(outFd, 1);
    dup2(outFd, 2);
    close(outFd);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
}

ProcessRun Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int limitS,
                 const Interrupt* interrupt, size_t keepBytes) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        EndWithParent(parent);
        close(pipefd[0]);
        ExecChild(argv, env, -1, pipefd[1]);
    }
    close(pipefd[1]);
    ProcessRun r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitS);
    std::chrono::steady_clock::time_point signalled{};
    bool pending = interrupt != nullptr && interrupt->signal != 0;
    for (;;) {
        pollfd p{pipefd[0], POLLIN, 0};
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
        if (poll(&p, 1, pending ? std::min(left, 20) : left) > 0) {
            char buf[4096];
            const ssize_t n = read(pipefd[0], buf, sizeof buf);
            if (n <= 0) break;
            r.out.append(buf, static_cast<size_t>(n));
            if (r.out.size() >= keepBytes) break;
        }
    }
    close(pipefd[0]);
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
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (signalled != std::chrono::steady_clock::time_point{})
        r.msAfterSignal = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - signalled)
                                                .count());
    return r;
}


}  // namespace isp::support
