#pragma once
// Child processes of tests: they end with their test, and a command line run to its end.
//
// Child processes of tests end with their test. Called in the child right after fork(): when the
// test process ends in any way (an assertion that aborts, a crash, ctest's time limit), the child
// gets SIGKILL, so no simulated device outlives its test holding ctest's output pipe. The request
// survives exec.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace isp::support {

inline void EndWithParent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the test ended before the request took effect
}

// Runs a shell command line with stderr joined to stdout; its exit status (-1 when it did not
// end normally) and everything it printed.
inline int RunCommand(const std::string& command, std::string& output) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[512];
    output.clear();
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace isp::support
