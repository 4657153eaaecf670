// isp-batch's station processes on Windows, with this test program as the station: its
// arguments and environment arrive whole, stdout and stderr come apart and in order with the
// exit code after the last line, Ctrl+Break reaches the station alone as its Stop, and a station
// that ignores it can be ended by force.
//
// The station side is the test BatchStationChild.Station, which only acts when the parent put
// ISP_BATCH_CHILD in its environment.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/text.h"
#include "tools/isp-batch/batch.h"
#include "tools/isp-batch/station_process.h"

namespace isp::batch {
namespace {

using win32::Utf8;

std::string SelfPath() {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
    return n > 0 && n < MAX_PATH * 4 ? Utf8(buf) : std::string();
}

void Say(HANDLE h, const std::string& text) {
    DWORD n = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

HANDLE g_stopEvent = nullptr;  // the child's Ctrl+Break, set by its console handler

BOOL WINAPI OnChildConsoleEvent(DWORD type) {
    if (type != CTRL_BREAK_EVENT) return FALSE;
    SetEvent(g_stopEvent);
    return TRUE;
}

BOOL WINAPI IgnoreConsoleEvent(DWORD) { return TRUE; }

// The station: what it does is named by ISP_BATCH_CHILD.
TEST(BatchStationChild, Station) {
    const char* mode = std::getenv("ISP_BATCH_CHILD");
    if (mode == nullptr) GTEST_SKIP() << "run by the batch process tests as their station";
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    const std::string m = mode;
    if (m == "echo") {
        // Every argument after the test filter, one line each; stderr apart; a last line without
        // its end; the whole code of a region-W device programmed.
        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        for (int i = 2; i < argc; ++i) Say(out, "arg:" + Utf8(argv[i]) + "\r\n");
        const char* ui = std::getenv("ISP_UI");
        Say(out, std::string("env:") + (ui ? ui : "-") + "\n");
        Say(err, "status line one\r\nstatus line two\n");
        Say(out, "last without end");
        ExitProcess('W' * 256 + 6);
    }
    if (m == "stop") {
        g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(OnChildConsoleEvent, TRUE);
        Say(out, "ready\n");
        const bool stopped = WaitForSingleObject(g_stopEvent, 30000) == WAIT_OBJECT_0;
        Say(out, stopped ? "stopped\n" : "no stop came\n");
        ExitProcess(stopped ? 0 : 99);
    }
    if (m == "deaf" || m == "deaf-with-helper") {
        SetConsoleCtrlHandler(IgnoreConsoleEvent, TRUE);
        if (m == "deaf-with-helper") {
            // A process of its own that inherits the station's output and outlives it unless
            // the end by force takes it too.
            SetEnvironmentVariableW(L"ISP_BATCH_CHILD", L"deaf");
            STARTUPINFOW si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{};
            std::wstring line = GetCommandLineW();
            if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
                ExitProcess(96);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        Say(out, "ready\n");
        Sleep(60000);
        ExitProcess(98);
    }
    ExitProcess(97);
}

struct Seen {
    std::vector<std::string> out, err;
    std::optional<ProcessEnd> end;
    size_t outLinesAtEnd = 0, errLinesAtEnd = 0;
};

class BatchProcess : public ::testing::Test {
protected:
    // Starts this program as a station in the given mode; onOut sees each stdout line first.
    std::unique_ptr<StationProcess> start(const std::string& mode, const std::vector<std::string>& arguments,
                                          std::function<void(const std::string&)> onOut = nullptr) {
        StationCommand command{SelfPath(), {"--gtest_filter=BatchStationChild.Station"}, {{"ISP_BATCH_CHILD", mode}}};
        for (const auto& a : arguments) command.arguments.push_back(a);
        command.environment.emplace_back("ISP_UI", "console");
        StationOutput output;
        output.onOutLine = [this, onOut](const std::string& line) {
            seen_.out.push_back(line);
            if (onOut) onOut(line);
        };
        output.onErrLine = [this](const std::string& line) { seen_.err.push_back(line); };
        output.onEnd = [this](ProcessEnd e) {
            seen_.end = e;
            seen_.outLinesAtEnd = seen_.out.size();
            seen_.errLinesAtEnd = seen_.err.size();
        };
        std::string why;
        auto station = sys_->start(command, std::move(output), why);
        EXPECT_TRUE(station) << why;
        return station;
    }

    // Runs the loop until done() or the station's end (at most limitMs); returns done().
    bool runUntil(const std::function<bool()>& done, int limitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done() && !seen_.end && std::chrono::steady_clock::now() < deadline) sys_->loop().pump(200);
        return done();
    }
    bool runToEnd(int limitMs) {
        return runUntil([this] { return seen_.end.has_value(); }, limitMs);
    }

    bool saw(const std::string& line) const {
        for (const auto& l : seen_.out)
            if (l == line) return true;
        return false;
    }

    std::unique_ptr<BatchSystem> sys_ = MakeBatchSystem();
    Seen seen_;
};

TEST_F(BatchProcess, ArgumentsEnvironmentAndOutputArriveWholeAndTheExitCodeComesLast) {
    const std::vector<std::string> arguments = {"3", "", "two words", R"(say "hi")", R"(C:\line 1\)", R"(a\\"b)",
                                                "Z\xC3\xA4hler"};
    auto station = start("echo", arguments);
    ASSERT_TRUE(station);
    ASSERT_TRUE(runToEnd(20000));

    std::vector<std::string> args;
    for (const auto& l : seen_.out)
        if (l.rfind("arg:", 0) == 0) args.push_back(l.substr(4));
    EXPECT_EQ(args, arguments);
    EXPECT_TRUE(saw("env:console"));
    ASSERT_FALSE(seen_.out.empty());
    EXPECT_EQ(seen_.out.back(), "last without end");
    EXPECT_EQ(seen_.err, (std::vector<std::string>{"status line one", "status line two"}));
    // Nothing came after the end.
    EXPECT_EQ(seen_.outLinesAtEnd, seen_.out.size());
    EXPECT_EQ(seen_.errLinesAtEnd, seen_.err.size());
    EXPECT_TRUE(seen_.end->exited);
    EXPECT_EQ(seen_.end->code, uint32_t('W' * 256 + 6));
    EXPECT_EQ(ResultOfExitCode(seen_.end->code), 6);
}

TEST_F(BatchProcess, AskToStopReachesTheStationAsCtrlBreakAndLeavesTheBatchRunning) {
    if (GetConsoleCP() == 0) GTEST_SKIP() << "no console to share with the station";
    StationProcess* s = nullptr;
    std::optional<bool> sent;
    auto station = start("stop", {}, [&](const std::string& line) {
        if (line == "ready" && s) sent = s->askToStop();
    });
    ASSERT_TRUE(station);
    s = station.get();
    ASSERT_TRUE(runUntil([&] { return sent.has_value(); }, 20000));
    if (!*sent) {
        station->kill();
        runToEnd(20000);
        GTEST_SKIP() << "this system sends no console control events (Wine 8: GenerateConsoleCtrlEvent fails)";
    }
    ASSERT_TRUE(runToEnd(40000));
    EXPECT_TRUE(saw("stopped"));
    EXPECT_TRUE(seen_.end->exited);
    EXPECT_EQ(seen_.end->code, 0u);
}

TEST_F(BatchProcess, KillEndsAStationThatIgnoresStopWithWhatItStartedAndItsEndReadsAsNotExited) {
    StationProcess* s = nullptr;
    auto station = start("deaf-with-helper", {}, [&s](const std::string& line) {
        if (line == "ready" && s) {
            s->askToStop();
            s->kill();
        }
    });
    ASSERT_TRUE(station);
    s = station.get();
    ASSERT_TRUE(runToEnd(20000));
    EXPECT_FALSE(seen_.end->exited);
    Station st;
    ApplyExit(st, *seen_.end);
    EXPECT_EQ(st.result, -1);
    EXPECT_FALSE(Succeeded(st));
}

TEST_F(BatchProcess, AProgramThatIsNotThereIsRefusedWithTheSystemsReason) {
    std::string why;
    EXPECT_FALSE(sys_->canRun(R"(C:\no such folder\isp.exe)", why));
    EXPECT_FALSE(why.empty());
    StationCommand command{R"(C:\no such folder\isp.exe)", {"1"}, {}};
    EXPECT_EQ(sys_->start(command, StationOutput{}, why), nullptr);
    EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace isp::batch
