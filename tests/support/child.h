#pragma once
// Child processes of tests end with their test. Called in the child right after fork(): when the
// test process ends in any way (an assertion that aborts, a crash, ctest's time limit), the child
// gets SIGKILL, so no simulated device outlives its test holding ctest's output pipe. The request
// survives exec.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace isp::support {

inline void EndWithParent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the test ended before the request took effect
}

}  // namespace isp::support
