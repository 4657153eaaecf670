#pragma once
// Programs run by tests as processes (POSIX): the output collected, a time limit, a signal sent
// at a chosen moment, or the operator's lines typed in. The child ends with its test
// (EndWithParent).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/child.h"

namespace isp::support {

struct ProcessRun {
    int status = -1;  // exit status, -1 = killed by the time limit
    std::string out;
    std::string err;  // SpawnApart only: stderr apart from stdout
    long msAfterSignal = -1;  // from the interrupt to the end of the process; -1 = none sent
};

// A signal sent to the running program as soon as `due` says so (asked every 20 ms).
struct Interrupt {
    int signal = 0;
    std::function<bool()> due;
};

// The child side of a run: stdin from inFd (-1 = inherited), stdout into outFd and stderr into
// errFd (-1 = outFd too), the extra environment added, then argv executed.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, int inFd,
                            int outFd, int errFd = -1);

// Starts argv with its output discarded (a simulated device); the child ends with its test.
inline pid_t StartQuiet(const std::vector<std::string>& argv) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        EndWithParent(parent);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    return pid;
}

// Runs argv with extra environment; stdout and stderr collected; killed after limitS seconds.
// With keepBytes, the test stops reading and closes its end of the output once that much came
// (a reader that went away, as `isp ... | head` leaves it). A signal is sent as `interrupt` says.
ProcessRun Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int limitS,
                 const Interrupt* interrupt = nullptr, size_t keepBytes = SIZE_MAX);

// The same with stdout in `out` and stderr in `err` (a program whose stdout carries JSON lines).
ProcessRun SpawnApart(const std::vector<std::string>& argv, const std::vector<std::string>& env, int limitS,
                      const Interrupt* interrupt = nullptr);

// The program run attended: the test types lines into its standard input as the operator would
// and waits for the text it prints before each next step.
class ConsoleRun {
public:
    ConsoleRun(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        ::signal(SIGPIPE, SIG_IGN);  // a line typed to a program that already ended fails, nothing more
        int input[2], output[2];
        if (pipe(input) != 0) return;
        if (pipe(output) != 0) {
            close(input[0]);
            close(input[1]);
            return;
        }
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            EndWithParent(parent);
            close(input[1]);
            close(output[0]);
            ExecChild(argv, env, input[0], output[1]);
        }
        close(input[0]);
        close(output[1]);
        toProgram_ = input[1];
        fromProgram_ = output[0];
    }
    ~ConsoleRun() {
        if (toProgram_ >= 0) close(toProgram_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fromProgram_ >= 0) close(fromProgram_);
    }
    ConsoleRun(const ConsoleRun&) = delete;
    ConsoleRun& operator=(const ConsoleRun&) = delete;

    // Waits until `text` appears in the output after the previous match and moves past it.
    ::testing::AssertionResult waitFor(const std::string& text, int limitS = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitS);
        for (;;) {
            const size_t at = out.find(text, seen_);
            if (at != std::string::npos) {
                seen_ = at + text.size();
                return ::testing::AssertionSuccess();
            }
            if (!readSome(deadline))
                return ::testing::AssertionFailure() << "no \"" << text << "\" in the output:\n" << out;
        }
    }
    void type(const std::string& line) {
        const std::string l = line + "\n";
        if (toProgram_ >= 0) (void)!write(toProgram_, l.data(), l.size());
    }
    // Collects the rest of the output until the program ends; its exit status, -1 when it had to
    // be killed after limitS seconds.
    int end(int limitS = 60) {
        if (pid_ <= 0) return -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitS);
        while (readSome(deadline)) {
        }
        int st = 0;
        pid_t got = 0;
        while ((got = waitpid(pid_, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (got == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
        return got > 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    std::string out;
    pid_t pid() const { return pid_; }

private:
    // Appends what the program printed; false at its end or at the deadline.
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        if (fromProgram_ < 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fromProgram_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = read(fromProgram_, buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = 0;
    int toProgram_ = -1;
    int fromProgram_ = -1;
    size_t seen_ = 0;
};


}  // namespace isp::support
