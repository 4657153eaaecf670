// Program entry of isp.exe.
//
// Front end: ISP_UI=console runs the console front end, ISP_UI=window the native window. Without
// ISP_UI the window is used, except when the run is scripted: standard output goes to a file or
// a pipe (as from a batch file's redirection or another program), where the console runs.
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
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/program_reporting.h"
#include "app/program_resources.h"
#include "app/program_start.h"
#include "app/program_trace.h"
#include "app/win32/win_ui.h"
#include "link/hid_link.h"
#include "platform/os_files.h"
#include "platform/win32/console_stops.h"
#include "platform/win32/console_win32.h"
#include "platform/win32/hid_socket.h"
#include "platform/win32/hid_win32.h"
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

// The HID bus: the simulated bus at ISP_HID_BUS (tcp:127.0.0.1:<port>) when that is set, else the
// system's devices of the maker (then also in `system`, for the window's device notices).
std::unique_ptr<IHidBus> MakeHidBus(IEventLoop& loop, WinHidBus** system = nullptr) {
    const char* address = std::getenv("ISP_HID_BUS");
    if (address == nullptr || *address == '\0') {
        auto bus = std::make_unique<WinHidBus>(loop, kHidVendorId);
        if (system) *system = bus.get();
        return bus;
    }
    auto bus = std::make_unique<SocketHidBus>(loop, address);
    if (!bus->available())
        std::fprintf(stderr, "isp: %s\n", bus->error().empty() ? "the simulated HID bus has gone" : bus->error().c_str());
    return bus;
}

bool UseConsole() {
    if (const wchar_t* ui = _wgetenv(L"ISP_UI"); ui && *ui) {
        if (std::wstring(ui) == L"console") return true;
        if (std::wstring(ui) == L"window") return false;
    }
    const DWORD type = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE));
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

// The native window over the same session wiring as the console.
uint32_t RunWindowProgram(Startup& st, const ProgramResources& resources) {
    // A console that only this program uses (started from the desktop) is not needed.
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
    WinLoop loop;
    WinSerialSystem winSerial(loop);
    ProgramTrace trace(st.tracePath, loop, winSerial, st.settings);
    if (!trace.error().empty()) std::fprintf(stderr, "%s\n", trace.error().c_str());
    WinHidBus* systemHid = nullptr;
    std::unique_ptr<IHidBus> hid = MakeHidBus(loop, &systemHid);
    WinRandom random;
    WinUi ui(loop, resources);
    // A module plugged in or pulled out is seen at once, not at the bus's next listing.
    if (systemHid) {
        ui.form().onDeviceChange = [systemHid] { systemHid->rescanNow(); };
        systemHid->hearsChanges(ui.form().hearsHidChanges());
    }
    ProgramSession session(st, ui, loop, trace.serial(), *hid, random, resources);
    Context& ctx = session.ctx();
    Shell& shell = session.shell();
    ui.connectShell(shell);
    // Ctrl+C, Ctrl+Break and a closing console close the window, as a stop does during a session.
    ConsoleStops stops(loop);
    {
        WindowProgramWiring wiring(st, ui, session, stops, ui.form().onCommand, nullptr);
        ui.prepare();
        if (!st.warning.empty()) ui.status().add(st.warning);
        shell.Startup();
        if (ctx.session.exitCode != 0) ui.picture("result");  // the at-once Program command ran
        if (wiring.windowRuns()) ui.run(shell);
    }
    stops.finished();
    return ctx.session.exitCode;
}

}  // namespace
}  // namespace isp

int wmain() {
    using namespace isp;
    ProgramReporting reporting;
    Startup st;
    const SystemPlaces places{SystemSettingsPath(), DefaultServiceMarkerPath()};
    const bool console = UseConsole();
    if (const std::optional<int> status = PrepareStartup(Arguments(), console, places, reporting, OwnExecutable(), st))
        return *status;
    ProgramResources resources;
    if (!console) return static_cast<int>(RunWindowProgram(st, resources));
    WinLoop loop;
    WinSerialSystem serial(loop);
    std::unique_ptr<IHidBus> hid = MakeHidBus(loop);
    WinRandom random;
    // When stdout carries JSON, the console's own lines go to stderr.
    WinConsole io(loop, reporting.stdoutIsJson());
    ConsoleStops stops(loop);
    const uint32_t exitCode = RunConsoleProgram(st, resources, {loop, serial, *hid, random, io, stops});
    std::fflush(stdout);
    std::fflush(stderr);
    stops.finished();
    return static_cast<int>(exitCode);
}
