// Program entry of isp.
//
// Front end: ISP_UI=console runs the console front end, ISP_UI=window the Qt window. Without
// ISP_UI the window is used when a display is available (DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM is set, e.g. QT_QPA_PLATFORM=offscreen for tests), otherwise the console.
//
// The process exit status is the result code of the last session (the low byte of the exit
// code); the console also prints the whole code as its last line.
#include <unistd.h>

#include <QApplication>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/program_reporting.h"
#include "app/program_resources.h"
#include "app/program_services.h"
#include "app/program_settings.h"
#include "app/program_start.h"
#include "app/program_trace.h"
#include "app/qt/isp_main.h"
#include "app/qt/qt_event_loop.h"
#include "app/qt/qt_ui.h"
#include "app/shell/program_options.h"
#include "app/shell/shell.h"
#include "engine/context.h"
#include "engine/record.h"
#include "link/hid_link.h"
#include "link/link.h"
#include "platform/os_files.h"
#include "platform/posix/hid_hidapi.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/hid_socket.h"
#include "platform/posix/poll_loop.h"
#include "platform/posix/random_posix.h"
#include "platform/posix/serial_posix.h"
#include "platform/posix/stop_signals.h"

namespace isp {
namespace {

// The running executable as the system resolves it; never argv[0].
std::string OwnExecutable() {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

bool UseConsole() {
    const char* ui = std::getenv("ISP_UI");
    if (ui && std::string(ui) == "console") return true;
    if (ui && (std::string(ui) == "window" || std::string(ui) == "qt")) return false;
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return !(set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM"));
}

// The HID bus: the simulated bus at ISP_HID_BUS (a Unix socket's path, tcp:127.0.0.1:<port> or
// tcp:[::1]:<port>) when that is set, else the system's devices.
std::unique_ptr<IHidBus> MakeHidBus(IEventLoop& loop) {
    const char* address = std::getenv("ISP_HID_BUS");
    if (address == nullptr || *address == '\0') return std::make_unique<HidapiBus>(loop, kHidVendorId);
    auto bus = std::make_unique<SocketHidBus>(loop, address);
    if (!bus->available())
        std::fprintf(stderr, "isp: %s\n", bus->error().empty() ? "the simulated HID bus has gone" : bus->error().c_str());
    return bus;
}

int RunConsole(Startup& st, const ProgramResources& resources) {
    PollLoop loop;
    PosixSerialSystem serial(loop);
    std::unique_ptr<IHidBus> hid = MakeHidBus(loop);
    OsRandom random;
    // When stdout carries JSON, the console's own lines go to stderr.
    FdConsole io(loop, STDIN_FILENO, st.reporting->stdoutIsJson() ? STDERR_FILENO : STDOUT_FILENO);
    StopSignals stops(loop);
    return static_cast<int>(RunConsoleProgram(st, resources, {loop, serial, *hid, random, io, stops}) & 0xFFu);
}

int RunWindowProgram(int& argc, char** argv, Startup& st, const ProgramResources& resources) {
    QApplication app(argc, argv);
    QtEventLoop loop;
    PosixSerialSystem posixSerial(loop);
    ProgramTrace trace(st.tracePath, loop, posixSerial, st.settings);
    if (!trace.error().empty()) std::fprintf(stderr, "%s\n", trace.error().c_str());
    std::unique_ptr<IHidBus> hid = MakeHidBus(loop);
    OsRandom random;
    QtUi ui(resources);
    ProgramSession session(st, ui, loop, trace.serial(), *hid, random, resources);
    Context& ctx = session.ctx();
    Shell& shell = session.shell();
    ui.connectShell(shell);
    // SIGINT and SIGTERM close the window, as a stop does during a session.
    StopSignals stops(loop);
    WindowProgramWiring wiring(st, ui, session, stops, ui.form().onCommand, [] { QApplication::quit(); });
    ui.prepare();
    if (!st.warning.empty()) ui.status().add(st.warning);
    shell.Startup();
    if (wiring.windowRuns()) app.exec();
    return static_cast<int>(ctx.session.exitCode & 0xFFu);
}

}  // namespace
}  // namespace isp

int main(int argc, char** argv) {
    using namespace isp;
    const bool console = UseConsole();
    ProgramReporting reporting;
    Startup st;
    const SystemPlaces places{SystemSettingsPath(), DefaultServiceMarkerPath()};
    if (const std::optional<int> status = PrepareStartup(std::vector<std::string>(argv + 1, argv + argc), console,
                                                         places, reporting, OwnExecutable(), st))
        return *status;
    ProgramResources resources;
    if (console) return RunConsole(st, resources);
    return RunWindowProgram(argc, argv, st, resources);
}
