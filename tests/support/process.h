#pragma once
// Programs run by tests as processes (POSIX): the output collected, a time limit, a signal sent
// at a chosen moment. The child ends with its test (EndWithParent).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace isp::support {

struct ProcessRun {
    int status = -1;  // exit status, -1 = killed by the time limit
    std::string out;
    long msAfterSignal = -1;  // from the interrupt to the end of the process; -1 = none sent
};

// A signal sent to the running program as soon as `due` says so (asked every 20 ms).
struct Interrupt {
    int signal = 0;
    std::function<bool()> due;
};

// The child side of a run: stdin from inFd (-1 = inherited), stdout and stderr into outFd, the
// extra environment added, then argv executed.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, int inFd,
                            int outFd);

// Runs argv with extra environment; stdout and stderr collected; killed after limitS seconds.
// With keepBytes, the test stops reading and closes its end of the output once that much came
// (a reader that went away, as `isp ... | head` leaves it). A signal is sent as `interrupt` says.
ProcessRun Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int limitS,
                 const Interrupt* interrupt = nullptr, size_t keepBytes = SIZE_MAX);

}  // namespace isp::support
