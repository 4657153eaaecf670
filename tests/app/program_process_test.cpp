// The built program as a process. It carries no package, so every run ends with exit code 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child.h"

#ifdef ISP_PROGRAM

namespace {

// reaped is set once waitpid has collected the process, so Finish neither kills nor waits for it
// again. pid stays -1 when starting failed.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int in = -1;
    bool reaped = false;
};

// Starts the program with the given front end; stdin is a pipe that stays open.
Child Start(const std::vector<std::string>& args, bool console) {
    int outPipe[2], inPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(inPipe) != 0) return {};
    // Taken before fork so the child can pass its parent's id to EndWithParent.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        isp::support::EndWithParent(parent);
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        // stderr goes to /dev/null; only stdout is captured.
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], devnull}) ::close(fd);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // The display variables are removed in both modes. The window front end runs on Qt's
        // offscreen platform.
        if (console) {
            ::setenv("ISP_UI", "console", 1);
            ::unsetenv("QT_QPA_PLATFORM");
        } else {
            ::setenv("ISP_UI", "window", 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ISP_PROGRAM));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(ISP_PROGRAM, argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(inPipe[0]);
    // The parent keeps the read end of the child's stdout and the write end of its stdin.
    return {pid, outPipe[0], inPipe[1]};
}

// Waits up to ms for the process; -1 while it still runs.
int WaitExit(Child& c, int ms) {
    // Checks with WNOHANG every 20 ms. It returns the exit code, 1000 plus the signal number for a
    // process killed by a signal, -2 when waitpid fails, and -1 at the deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(c.pid, &status, WNOHANG);
        if (r == c.pid) {
            c.reaped = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        }
        if (r < 0) return -2;
        if (std::chrono::steady_clock::now() > end) return -1;
        ::usleep(20000);
    }
}

// Blocks until every write end is closed, so it is called only after the process has ended.
std::string ReadAll(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

// Drops trailing newlines first, so "a\nb\n\n" gives "b".
std::string LastLine(const std::string& s) {
    std::string t = s;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const auto nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// Kills and reaps a process that is still running, so no test leaves a process behind.
void Finish(Child& r) {
    if (r.in >= 0) ::close(r.in);
    if (r.out >= 0) ::close(r.out);
    if (!r.reaped) {
        ::kill(r.pid, SIGKILL);
        WaitExit(r, 5000);
    }
}

// Both front ends must end with 1 by themselves; only the console output is checked for the result
// line.
TEST(Program, FullAutomaticWithoutPackageEndsAtOnce) {
    for (bool console : {true, false}) {
        Child r = Start({"3", "FULLAUTO"}, console);
        ASSERT_GT(r.pid, 0);
        EXPECT_EQ(WaitExit(r, 20000), 1) << (console ? "console" : "window");
        const std::string out = ReadAll(r.out);
        if (console) {
            EXPECT_EQ(LastLine(out), "RESULT=1 REGION=- EXITCODE=1") << out;
        }
        Finish(r);
    }
}

TEST(Program, AutomaticWithoutPackageWaitsInTheWindowUntilClosed) {
    Child r = Start({"3", "AUTO"}, false);
    ASSERT_GT(r.pid, 0);
    // Still running after 1.5 s.
    EXPECT_EQ(WaitExit(r, 1500), -1);  // the window stays open
    ::kill(r.pid, SIGTERM);                // closing it from outside
    EXPECT_EQ(WaitExit(r, 20000), 1);
    Finish(r);
}

// stdin stays open and empty, yet the run ends by itself, so no question waited for input.
TEST(Program, ConsoleUnattendedNeverWaitsForInput) {
    Child r = Start({"3", "auto"}, true);
    ASSERT_GT(r.pid, 0);
    EXPECT_EQ(WaitExit(r, 20000), 1);
    EXPECT_EQ(LastLine(ReadAll(r.out)), "RESULT=1 REGION=- EXITCODE=1");
    Finish(r);
}

// With no arguments the console waits for commands. "p" only prints a notice, and the process
// keeps running until SIGINT, then ends with 1 and the result line.
TEST(Program, ConsoleAttendedTakesCommandsAndEndsOnSignal) {
    Child r = Start({}, true);
    ASSERT_GT(r.pid, 0);
    const std::string cmd = "p\n";
    ASSERT_EQ(::write(r.in, cmd.data(), cmd.size()), 2);  // Program is not offered without a package
    EXPECT_EQ(WaitExit(r, 1000), -1);
    ::kill(r.pid, SIGINT);
    EXPECT_EQ(WaitExit(r, 20000), 1);
    const std::string out = ReadAll(r.out);
    EXPECT_NE(out.find("Not available now"), std::string::npos) << out;
    EXPECT_EQ(LastLine(out), "RESULT=1 REGION=- EXITCODE=1");
    Finish(r);
}

}  // namespace

#endif
