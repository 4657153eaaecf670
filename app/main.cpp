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
#include <string>
#include <vector>

#include "app/console/console_run.h"
#include "app/console/console_ui.h"
#include "app/console/signal_pipe.h"
#include "app/program_resources.h"
#include "app/program_services.h"
#include "app/program_settings.h"
#include "app/program_trace.h"
#include "app/qt/isp_main.h"
#include "app/qt/qt_event_loop.h"
#include "app/qt/qt_ui.h"
#include "app/shell/shell.h"
#include "engine/context.h"
#include "link/hid_link.h"
#include "link/link.h"
#include "platform/posix/hid_hidapi.h"
#include "platform/posix/poll_loop.h"
#include "platform/posix/random_posix.h"
#include "platform/posix/serial_posix.h"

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

struct Startup {
    std::vector<std::string> args;
    std::string tracePath;  // --trace <file>
    Settings settings;
    std::string warning;
    std::string programPath;
};

int RunConsoleProgram(Startup& st, const ProgramResources& resources) {
    PollLoop loop;
    PosixSerialSystem posixSerial(loop);
    ProgramTrace trace(st.tracePath, loop, posixSerial, st.settings);
    if (!trace.error().empty()) std::fprintf(stderr, "%s\n", trace.error().c_str());
    ISerialSystem& serial = trace.serial();
    HidapiBus hid(loop, kHidVendorId);
    OsRandom random;
    ConsoleUi ui(loop, STDIN_FILENO, STDOUT_FILENO, ::isatty(STDOUT_FILENO) == 1);
    ui.onLine = [&trace](const std::string& line) { trace.stage(line); };
    Platform platform{loop, serial, hid, random, ui, resources, st.programPath};
    Context ctx(platform, st.settings);
    ctx.session.args = st.args;
    ui.attach(ctx);
    LinkAttach(ctx);
    Shell shell(ctx, ui, ProgramServices());
    SignalPipe signals;
    return RunConsole(ctx, ui, shell, loop, signals);
}

int RunWindowProgram(int& argc, char** argv, Startup& st, const ProgramResources& resources) {
    QApplication app(argc, argv);
    QtEventLoop loop;
    PosixSerialSystem posixSerial(loop);
    ProgramTrace trace(st.tracePath, loop, posixSerial, st.settings);
    if (!trace.error().empty()) std::fprintf(stderr, "%s\n", trace.error().c_str());
    ISerialSystem& serial = trace.serial();
    HidapiBus hid(loop, kHidVendorId);
    OsRandom random;
    QtUi ui(resources);
    Platform platform{loop, serial, hid, random, ui, resources, st.programPath};
    Context ctx(platform, st.settings);
    ctx.session.args = st.args;
    ui.attach(ctx);
    LinkAttach(ctx);
    Shell shell(ctx, ui, ProgramServices());
    ui.connectShell(shell);

    // SIGINT and SIGTERM close the window. During a session they act as Stop (as soon as Stop is
    // available) and the window closes when the Program command is over.
    SignalPipe signals;
    bool closePending = false;
    if (signals.readFd() >= 0) {
        loop.watchFd(signals.readFd(), [&] {
            if (signals.drain() == 0) return;
            if (!ctx.session.sessionRunning) {
                ctx.session.endApplication = true;
                QApplication::quit();
                return;
            }
            closePending = true;
            if (ui.commands().allowed(Command::Stop)) shell.IstopClick();
        });
    }
    // A pending close takes effect at the end of the command; a locked Stop waits for its step.
    auto previous = ui.form().onCommand;
    ui.form().onCommand = [&, previous](Command c) {
        previous(c);
        if (closePending) {
            ctx.session.endApplication = true;
            QApplication::quit();
        }
    };

    ui.prepare();
    if (!st.warning.empty()) ui.status().add(st.warning);
    shell.Startup();
    if (closePending) ctx.session.endApplication = true;
    if (!ctx.session.endApplication) app.exec();
    if (signals.readFd() >= 0) loop.unwatchFd(signals.readFd());
    return static_cast<int>(ctx.session.exitCode & 0xFFu);
}

}  // namespace
}  // namespace isp

int main(int argc, char** argv) {
    using namespace isp;
    Startup st;
    for (int i = 1; i < argc; ++i) st.args.emplace_back(argv[i]);
    st.tracePath = TakeTraceOption(st.args);
    st.programPath = OwnExecutable();
    const SettingsFileResult settingsFile = LoadProgramSettings(st.settings);
    st.warning = settingsFile.warning;
    if (!st.warning.empty()) std::fprintf(stderr, "%s\n", st.warning.c_str());

    ProgramResources resources;
    if (UseConsole()) return RunConsoleProgram(st, resources);
    return RunWindowProgram(argc, argv, st, resources);
}
