// The station processes on Windows.
//
// A station is started with CreateProcessW: the program file named directly (no search, no
// cmd.exe), a command line quoted for the C runtime's splitting, its own environment block, and
// exactly three inherited handles (NUL as input, a pipe each for stdout and stderr). It runs in
// a process group of its own, so that Ctrl+Break can be sent to it alone: the updater takes
// Ctrl+Break as Stop. A new group ignores Ctrl+C, so an operator's Ctrl+C reaches the batch
// only, which then stops every station. Every station runs in a job object of its own: the end
// by force ends whatever the station started too, and closing the job when the batch ends (in
// whatever way) ends a station still running, the way a station never outlives the batch on POSIX.
//
// A reader thread per stream blocks in ReadFile and hands the lines to the loop's thread through
// post(), in order; the thread that sees the last stream end waits for the process and posts its
// exit code after the last line.
#include "tools/isp-batch/station_process_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/win32/console_stops.h"
#include "platform/win32/console_win32.h"
#include "platform/win32/win_loop.h"
#include "platform/win32/text.h"
#include "tools/isp-batch/station_process.h"

namespace isp::batch {
namespace {

using win32::Utf8;
using win32::Wide;

// The system's text for an error code, on one line.
std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) LocalFree(text);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
    return w.empty() ? "system error " + std::to_string(error) : Utf8(w);
}

// The name of an environment entry: up to the first '=' after the first character (the
// system's own entries for the current folder of each drive start with '=', "=C:=C:\...").
std::wstring_view EntryName(std::wstring_view entry) {
    const size_t eq = entry.find(L'=', 1);
    return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

int CompareNames(std::wstring_view a, std::wstring_view b) {
    const int r =
        CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
    return r - CSTR_EQUAL;
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h != nullptr) CloseHandle(h);
        h = nullptr;
    }
};

// What a station's reader threads and the loop share.
struct Shared {
    WinLoop* loop = nullptr;
    StationOutput output;
    Handle process;
    Handle job;  // null when the system gave none: the end by force then takes the process alone
    DWORD pid = 0;
    std::atomic<int> openStreams{2};
    std::mutex killMutex;
    bool killed = false;  // under killMutex
};

void Deliver(const std::shared_ptr<Shared>& s, bool isOut, std::vector<std::string> lines) {
    if (lines.empty()) return;
    s->loop->post([s, isOut, lines = std::move(lines)] {
        const auto& onLine = isOut ? s->output.onOutLine : s->output.onErrLine;
        if (onLine)
            for (const std::string& line : lines) onLine(line);
    });
}

void ReadStream(std::shared_ptr<Shared> s, HANDLE pipe, bool isOut) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    const auto collect = [&lines](const std::string& line) { lines.push_back(line); };
    char buf[4096];
    for (;;) {
        DWORD n = 0;
        // The end of the stream is a failed read (ERROR_BROKEN_PIPE); a read of 0 bytes is a
        // writer's empty write.
        if (!ReadFile(pipe, buf, sizeof buf, &n, nullptr)) break;
        splitter.add(buf, n, collect);
        Deliver(s, isOut, std::move(lines));
        lines.clear();
    }
    CloseHandle(pipe);
    splitter.finish(collect);
    Deliver(s, isOut, std::move(lines));
    if (--s->openStreams > 0) return;
    WaitForSingleObject(s->process.h, INFINITE);
    ProcessEnd end;
    DWORD code = 0;
    {
        std::lock_guard<std::mutex> lock(s->killMutex);
        end.exited = !s->killed && GetExitCodeProcess(s->process.h, &code);
    }
    end.code = code;
    s->loop->post([s, end] {
        if (s->output.onEnd) s->output.onEnd(end);
    });
}

class WinStation : public StationProcess {
public:
    explicit WinStation(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

    ~WinStation() override {
        // Only when the batch itself ends early: a station never outlives it.
        if (s_->process.h != nullptr && WaitForSingleObject(s_->process.h, 0) == WAIT_TIMEOUT) kill();
        for (std::thread& t : readers_)
            if (t.joinable()) t.join();
    }

    void startReaders(HANDLE out, HANDLE err) {
        readers_[0] = std::thread(ReadStream, s_, out, true);
        readers_[1] = std::thread(ReadStream, s_, err, false);
    }

    bool askToStop() override {
        if (WaitForSingleObject(s_->process.h, 0) != WAIT_TIMEOUT) return true;  // already ended
        return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, s_->pid) != 0;
    }

    void kill() override {
        std::lock_guard<std::mutex> lock(s_->killMutex);
        if (s_->killed || WaitForSingleObject(s_->process.h, 0) != WAIT_TIMEOUT) return;
        s_->killed = s_->job.h != nullptr ? TerminateJobObject(s_->job.h, 1) != 0
                                          : TerminateProcess(s_->process.h, 1) != 0;
    }

private:
    std::shared_ptr<Shared> s_;
    std::thread readers_[2];
};

class WinBatchSystem : public BatchSystem {
public:
    WinBatchSystem() : stops_(loop_), out_(loop_, false) {}

    IEventLoop& loop() override { return loop_; }
    IStopRequests& stops() override { return stops_; }
    IConsoleIo& out() override { return out_; }

    std::string defaultProgram() const override {
        std::wstring buf(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
            if (n == 0) return "isp.exe";
            if (n < buf.size()) {
                buf.resize(n);
                break;
            }
            if (buf.size() >= 32768) return "isp.exe";
            buf.resize(buf.size() * 2);
        }
        const size_t slash = buf.find_last_of(L"\\/");
        return Utf8(slash == std::wstring::npos ? std::wstring(L"isp.exe") : buf.substr(0, slash + 1) + L"isp.exe");
    }

    bool canRun(const std::string& program, std::string& why) const override {
        const DWORD attributes = GetFileAttributesW(Wide(program).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            why = SystemMessage(GetLastError());
            return false;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            why = "it is a folder";
            return false;
        }
        return true;
    }

    std::unique_ptr<StationProcess> start(const StationCommand& command, StationOutput output,
                                          std::string& why) override {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
        if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
            why = SystemMessage(GetLastError());
            return nullptr;
        }
        Handle outR(outRead), outW(outWrite);
        if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
            why = SystemMessage(GetLastError());
            return nullptr;
        }
        Handle errR(errRead), errW(errWrite);
        Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr));
        // The batch's ends stay with the batch.
        SetHandleInformation(outR.h, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errR.h, HANDLE_FLAG_INHERIT, 0);

        // Exactly these handles are inherited, whatever else the batch holds.
        HANDLE inherited[3] = {outW.h, errW.h, nul.h};
        const DWORD inheritedCount = nul.h != nullptr ? 3 : 2;
        SIZE_T listSize = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
        std::vector<unsigned char> listBuf(listSize);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuf.data());
        const bool haveList = listSize > 0 && InitializeProcThreadAttributeList(list, 1, 0, &listSize) &&
                              UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                        inheritedCount * sizeof(HANDLE), nullptr, nullptr);

        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = nul.h;
        si.StartupInfo.hStdOutput = outW.h;
        si.StartupInfo.hStdError = errW.h;
        si.lpAttributeList = haveList ? list : nullptr;

        const std::wstring program = Wide(command.program);
        std::wstring commandLine = Wide(CommandLine(command.program, command.arguments));
        std::vector<std::pair<std::wstring, std::wstring>> set;
        for (const auto& [name, value] : command.environment) set.emplace_back(Wide(name), Wide(value));
        wchar_t* current = GetEnvironmentStringsW();
        std::wstring environment = EnvironmentBlock(current, set);
        if (current != nullptr) FreeEnvironmentStringsW(current);

        // Without a console of its own the batch cannot share one with its stations; they then
        // get none that shows (Stop cannot reach them, the time limit of a stop ends them).
        const bool haveConsole = GetConsoleCP() != 0;
        const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                            (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0) | (haveConsole ? 0 : CREATE_NO_WINDOW);
        PROCESS_INFORMATION pi{};
        const BOOL made = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                                         environment.data(), nullptr, &si.StartupInfo, &pi);
        const DWORD error = GetLastError();
        if (haveList) DeleteProcThreadAttributeList(list);
        if (!made) {
            why = SystemMessage(error);
            return nullptr;
        }
        Handle job(CreateJobObjectW(nullptr, nullptr));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job.h != nullptr &&
            (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
             !AssignProcessToJobObject(job.h, pi.hProcess)))
            job.reset();
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        // The station holds the write ends now; the reads end when it (and only it) closes them.
        outW.reset();
        errW.reset();
        nul.reset();

        auto shared = std::make_shared<Shared>();
        shared->loop = &loop_;
        shared->output = std::move(output);
        shared->process.h = pi.hProcess;
        shared->job.h = job.h;
        job.h = nullptr;
        shared->pid = pi.dwProcessId;
        auto station = std::make_unique<WinStation>(shared);
        station->startReaders(outR.h, errR.h);
        outR.h = nullptr;  // the readers close them
        errR.h = nullptr;
        return station;
    }

private:
    WinLoop loop_;
    ConsoleStops stops_;
    WinConsole out_;
};

}  // namespace

std::string QuoteArgument(const std::string& argument) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each one is doubled and the quote
        // itself gets one more.
        if (c == '"') {
            quoted.append(2 * backslashes + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        quoted += c;
        backslashes = 0;
    }
    // The closing quote follows: backslashes before it are doubled as well.
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = QuoteArgument(program);
    for (const std::string& a : arguments) line += " " + QuoteArgument(a);
    return line;
}

std::wstring EnvironmentBlock(const wchar_t* current, const std::vector<std::pair<std::wstring, std::wstring>>& set) {
    std::vector<std::wstring> entries;
    for (const wchar_t* p = current; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
        const std::wstring_view entry(p);
        const bool replaced = std::any_of(set.begin(), set.end(), [&](const auto& kv) {
            return CompareNames(EntryName(entry), kv.first) == 0;
        });
        if (!replaced) entries.emplace_back(entry);
    }
    for (const auto& [name, value] : set) entries.push_back(name + L"=" + value);
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareNames(EntryName(a), EntryName(b)) < 0;
    });
    std::wstring block;
    for (const std::wstring& e : entries) {
        block += e;
        block += L'\0';
    }
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

std::unique_ptr<BatchSystem> MakeBatchSystem() { return std::make_unique<WinBatchSystem>(); }

std::vector<std::string> ProgramArguments(int, char**) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; argv != nullptr && i < argc; ++i) args.push_back(Utf8(argv[i]));
    if (argv != nullptr) LocalFree(argv);
    return args;
}

std::string StopRequestNames() { return "Ctrl+C, Ctrl+Break or closing the console"; }

std::string StationLogName(const std::string& port) { return "COM" + port + "-status.log"; }

}  // namespace isp::batch
