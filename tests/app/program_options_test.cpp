// The program's options (--help, --version, --json, ...) beside the positional arguments, and the
// built program's answers to them.
#include "app/shell/program_options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace isp {
namespace {

// --json and --progress-json take their value from the next argument or after '='. A single dash
// as in "-3" is positional, and "--" ends option parsing. An unknown option, a missing or empty
// value, a value on a flag, or one file for both options is an error.
TEST(ProgramOptions, OptionsAreTakenOutAndPositionalArgumentsKeptAsGiven) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> positional;
        std::string json, progress;
        bool error;
    } cases[] = {
        {{"3", "FULLAUTO"}, {"3", "FULLAUTO"}, "", "", false},
        {{"--json", "out.json", "3", "FULLAUTO"}, {"3", "FULLAUTO"}, "out.json", "", false},
        {{"3", "--json=-", "FULLAUTO", "SetSN=12"}, {"3", "FULLAUTO", "SetSN=12"}, "-", "", false},
        {{"-3", "AUTO", "--progress-json", "-"}, {"-3", "AUTO"}, "", "-", false},
        {{"-$FFFFFFFF", "FULLAUTO"}, {"-$FFFFFFFF", "FULLAUTO"}, "", "", false},
        {{"--", "--json", "x"}, {"--json", "x"}, "", "", false},
        {{"OVERWRITE"}, {"OVERWRITE"}, "", "", false},
        {{"--port", "3", "FULLAUTO"}, {"3", "FULLAUTO"}, "", "", true},   // not an option of isp
        {{"--json"}, {}, "", "", true},                                    // value missing
        {{"--json="}, {}, "", "", true},
        {{"--help=yes"}, {}, "", "", true},
        {{"--json", "a", "--progress-json", "a"}, {}, "a", "a", true},    // one file for both
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        const ProgramOptions po = ParseProgramOptions(c.args);
        EXPECT_EQ(!po.error.empty(), c.error) << label << po.error;
        // After an error only the error text is checked.
        if (c.error) continue;
        EXPECT_EQ(po.positional, c.positional) << label;
        EXPECT_EQ(po.jsonFile, c.json) << label;
        EXPECT_EQ(po.progressFile, c.progress) << label;
    }
    // A control byte in an unknown option name is shown as '?' in the message; the rest of the
    // name stays as given.
    EXPECT_NE(ParseProgramOptions({"--prot\x1b[2J"}).error.find("--prot?[2J"), std::string::npos);
}

// Each row must appear in the help as two spaces, the name, its value placeholder if any, and a
// space. Parsing the name with "x" after it must succeed, taking "x" as the value or as a
// positional argument.
TEST(ProgramOptions, HelpListsEveryOptionOfTheTableAndEveryExitStatus) {
    const std::string help = ProgramHelpText();
    for (const auto& o : ProgramOptionTable()) {
        const std::string head = std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
        EXPECT_NE(help.find("  " + head + " "), std::string::npos) << head;
        EXPECT_NE(help.find(std::string(o.help)), std::string::npos) << o.help;
        EXPECT_TRUE(ParseProgramOptions({std::string(o.name), "x"}).error.empty()) << o.name;
    }
    for (const char* status : {"  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  5 ", "  6 ", "  64 "})
        EXPECT_NE(help.find(status), std::string::npos) << status;
}

// The failing lists show that with a second argument, the first must be a port number from 1 to
// 256 or a '$' form like "$10". The message quotes that argument. An empty list or a single
// argument passes whatever it is.
TEST(ProgramOptions, AModeWordNeedsAFirstArgumentThatSelectsAPort) {
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"0", "FULLAUTO"}, {"257", "FULLAUTO"}, {"COM1", "FULLAUTO"}, {"-$FFFFFFFF", "FULLAUTO"},
             {"-1", "auto"}, {"OVERWRITE", "AUTO"}, {"", "FULLAUTO"}}) {
        const std::string why = StartPortProblem(bad);
        EXPECT_NE(why.find("\"" + bad[0] + "\""), std::string::npos) << why;
    }
    for (const std::vector<std::string>& good : std::vector<std::vector<std::string>>{
             {}, {"COM1"}, {"OVERWRITE"}, {"3"}, {"256", "FULLAUTO"}, {"$10", "whatever", "SetSN"}})
        EXPECT_EQ(StartPortProblem(good), "") << (good.empty() ? "" : good[0]);
}

#ifdef ISP_PROGRAM

struct Ran {
    int status = -1;  // -1: still running after the limit (then killed)
    std::string out, err;
};

// Runs the program on the console front end; its stdin is a pipe that stays open throughout.
Ran RunProgram(const std::vector<std::string>& args, int limitMs = 10000) {
    int out[2], err[2], in[2];
    // If any pipe fails, the default Ran (status -1, no output) is returned.
    if (::pipe(out) != 0 || ::pipe(err) != 0 || ::pipe(in) != 0) return {};
    const pid_t pid = ::fork();
    // Runs only in the child: it wires the pipes to descriptors 0, 1 and 2, selects the console
    // front end and a ports folder that does not exist, then execs. 127 is the exit code if exec
    // fails.
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Without this the child would hold its own copy of in[1], and its stdin could never reach
        // end of file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        ::setenv("ISP_UI", "console", 1);
        ::setenv("ISP_PORTS_DIR", "/nonexistent-isp-ports", 1);
        std::vector<char*> argv{const_cast<char*>(ISP_PROGRAM)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(ISP_PROGRAM, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(in[0]);
    Ran r;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool outOpen = true, errOpen = true;
    // Reads both streams until both are closed or the time limit passes. poll() gets only the time
    // still left.
    while (outOpen || errOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // A closed stream asks for no events, so poll() ignores it.
        pollfd p[2] = {{out[0], static_cast<short>(outOpen ? POLLIN : 0), 0},
                       {err[0], static_cast<short>(errOpen ? POLLIN : 0), 0}};
        if (::poll(p, 2, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is included so a stream closed by the child is read once more, returns 0,
            // and is marked closed.
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n <= 0) (i == 0 ? outOpen : errOpen) = false;
            else (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
    }
    // Both streams closed: the program is ending. Otherwise it is still running after the limit.
    if (outOpen || errOpen) ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A status is taken only when both streams closed. A killed run, or one ended by a signal,
    // keeps -1.
    if (!outOpen && !errOpen) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // in[1] is closed only now, so the program's stdin stayed open throughout the run.
    for (int fd : {out[0], err[0], in[1]}) ::close(fd);
    return r;
}

TEST(ProgramProcess, HelpAndVersionPrintToStdoutAndEndWithZero) {
    Ran r = RunProgram({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ProgramHelpText());
    r = RunProgram({"3", "FULLAUTO", "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ProgramVersionText());
}

// Option errors end with 64 and nothing on stdout. A first argument that selects no port ends with
// 2, and the result line is still printed.
TEST(ProgramProcess, UnusableCommandLinesEndAtOnceNamingTheArgument) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* named;
    } cases[] = {
        {{"--bogus", "3", "FULLAUTO"}, 64, "--bogus"},
        {{"3", "FULLAUTO", "--json"}, 64, "--json"},
        {{"0", "FULLAUTO"}, 2, "\"0\""},
        {{"257", "FULLAUTO"}, 2, "\"257\""},
        {{"COM1", "FULLAUTO"}, 2, "\"COM1\""},
        {{"-$FFFFFFFF", "FULLAUTO"}, 2, "\"-$FFFFFFFF\""},
    };
    for (const auto& c : cases) {
        const Ran r = RunProgram(c.args);
        EXPECT_EQ(r.status, c.status) << c.named << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        if (c.status == 2) EXPECT_NE(r.out.find("RESULT=2 REGION=- EXITCODE=2"), std::string::npos) << r.out;
        else EXPECT_EQ(r.out, "");
    }
}

#endif

}  // namespace
}  // namespace isp
