// Program entry of isp.exe.
//
// Arguments come from the wide command line and are used as UTF-8; the program file is the
// running module as the system names it (GetModuleFileNameW), never argv[0]. The console front
// end runs the session over the Windows serial ports and event loop; Ctrl+C, Ctrl+Break and a
// closing console stop it at a safe point.
//
// The exit code is the whole code of the last session: region letter × 256 + result, so that a
// script reads the region from %ERRORLEVEL% too.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/program_reporting.h"
#include "app/program_resources.h"
#include "app/program_start.h"
#include "platform/os_files.h"
#include "platform/win32/console_stops.h"
#include "platform/win32/console_win32.h"
#include "platform/win32/hid_unavailable.h"
#include "platform/win32/random_win32.h"
#include "platform/win32/serial_win32.h"
#include "platform/win32/text.h"
#include "platform/win32/win_loop.h"

namespace isp {
namespace {

using win32::Utf8;

// The arguments after the program's own name, as UTF-8.
std::vector<std::string> Arguments() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; argv != nullptr && i < argc; ++i) args.push_back(Utf8(argv[i]));
    if (argv != nullptr) LocalFree(argv);
    return args;
}

// The running executable as the system resolves it (any length, any letters).
std::string OwnExecutable() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return Utf8(buf.c_str());
        }
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

}  // namespace
}  // namespace isp

int wmain() {
    using namespace isp;
    ProgramReporting reporting;
    Startup st;
    const SystemPlaces places{SystemSettingsPath(), DefaultServiceMarkerPath()};
    if (const std::optional<int> status = PrepareStartup(Arguments(), true, places, reporting, OwnExecutable(), st))
        return *status;
    ProgramResources resources;
    WinLoop loop;
    WinSerialSystem serial(loop);
    UnavailableHidBus hid;
    WinRandom random;
    // When stdout carries JSON, the console's own lines go to stderr.
    WinConsole io(loop, reporting.stdoutIsJson());
    ConsoleStops stops(loop);
    const uint32_t exitCode = RunConsoleProgram(st, resources, {loop, serial, hid, random, io, stops});
    std::fflush(stdout);
    std::fflush(stderr);
    stops.finished();
    return static_cast<int>(exitCode);
}
