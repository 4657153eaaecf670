/*
 * Runs the start that every entry shares. PrepareStartup handles usage errors, help and version,
 * opens the result outputs, rejects a start port that selects nothing, and loads the settings into
 * Startup. ProgramSession builds the platform, context, services, reporting guard and shell in
 * member order, each relying on the ones before it. RunConsoleProgram puts the optional trace
 * under the serial system and runs the console front end. WindowProgramWiring routes warnings and
 * end requests for the window front ends.
 */
#include "app/program_start.h"

#include <cstdio>

#include "app/console/console_run.h"
#include "app/console/console_ui.h"
#include "app/program_services.h"
#include "app/program_settings.h"
#include "app/program_trace.h"
#include "app/shell/shell.h"
#include "engine/context.h"
#include "engine/record.h"
#include "link/link.h"
#include "platform/platform.h"

namespace isp {

std::optional<int> PrepareStartup(const std::vector<std::string>& arguments, bool console,
                                  const SystemPlaces& places, ProgramReporting& reporting,
                                  std::string programPath, Startup& st) {
    const ProgramOptions options = ParseProgramOptions(arguments);
    if (!options.error.empty()) {
        std::fprintf(stderr, "%s\n", options.error.c_str());
        return kUsageExitStatus;
    }
    if (options.help) {
        std::fputs(ProgramHelpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(ProgramVersionText().c_str(), stdout);
        return 0;
    }
    // Outputs open before the port check so that a failure there can still be written as a JSON
    // result.
    if (std::string error; !reporting.open(options, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kCannotCreateExitStatus;
    }
    // A mode word after a first argument that selects no port: nothing runs, and a script must
    // not wait for commands.
    if (const std::string problem = StartPortProblem(options.positional); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        reporting.writeWithoutSession(kExitPortNotOpened);
        if (console)
            std::fprintf(reporting.stdoutIsJson() ? stderr : stdout, "%s\n", ResultLine(kExitPortNotOpened).c_str());
        return kExitPortNotOpened;
    }
    st.reporting = &reporting;
    st.args = options.positional;
    st.tracePath = options.traceFile;
    st.programPath = std::move(programPath);
    // This is set before the settings file is read, so a value in the file still overrides it.
    if (!places.serviceMarkerPath.empty()) st.settings.serviceMarkerPath = places.serviceMarkerPath;
    const SettingsFileResult settingsFile = LoadProgramSettings(st.settings, places.settingsFile);
    st.warning = settingsFile.warning;
    // When the file gave no warning this does nothing.
    reporting.warn(st.warning);
    return std::nullopt;
}

namespace {

// The context takes the run's arguments, the front end and the link; then the shell's services.
ShellServices Attach(Context& ctx, ShellUi& ui, const Startup& st) {
    // Called from the session's member list after ctx_ is built. The arguments must be in the
    // context before the front end and the link attach.
    ctx.session.args = st.args;
    ui.attach(ctx);
    LinkAttach(ctx);
    return ProgramServices();
}

}  // namespace

// Members are built in declaration order, so the shell receives the services only after reporting
// has wrapped them. On destruction the shell goes first, then the guard drops the recorder.
ProgramSession::ProgramSession(Startup& st, ShellUi& ui, IEventLoop& loop, ISerialSystem& serial, IHidBus& hid,
                               IRandom& random, const ProgramResources& resources)
    : platform_{loop, serial, hid, random, ui, resources, st.programPath},
      ctx_(platform_, st.settings),
      services_(Attach(ctx_, ui, st)),
      reportingWired_(st.reporting->wire(ctx_, services_)),
      shell_(ctx_, ui, services_) {}

uint32_t RunConsoleProgram(Startup& st, const ProgramResources& resources, ConsolePlatform os) {
    // With no trace path, or a file that cannot be created, trace.serial() is the system's own
    // serial and the run goes on untraced.
    ProgramTrace trace(st.tracePath, os.loop, os.serial, st.settings);
    if (!trace.error().empty()) std::fprintf(stderr, "%s\n", trace.error().c_str());
    ConsoleUi ui(os.loop, os.io);
    // Each status line the console shows also goes into the trace as a stage event.
    ui.onLine = [&trace](const std::string& line) { trace.stage(line); };
    ProgramSession session(st, ui, os.loop, trace.serial(), os.hid, os.random, resources);
    RunConsole(session.ctx(), ui, session.shell(), os.loop, os.stops);
    return session.ctx().session.exitCode;
}

WindowProgramWiring::WindowProgramWiring(Startup& st, ShellUi& ui, ProgramSession& session, IStopRequests& stops,
                                         std::function<void(Command)>& onCommand, std::function<void()> quit)
    : st_(st),
      ui_(ui),
      ctx_(session.ctx()),
      shell_(session.shell()),
      stops_(stops),
      onCommand_(onCommand),
      previous_(onCommand),
      quit_(std::move(quit)) {
    Context& ctx = ctx_;
    // A quiet run shows no box; the warning has already reached stderr and the reports through
    // warn().
    st_.reporting->showWarning = [&ui, &ctx](const std::string& text) {
        if (!ctx.quiet()) ui.message(MsgKind::Warning, text);
    };
    stops_.watch([this] {
        // With no session running, an end request ends the program at once.
        if (!ctx_.session.sessionRunning) {
            end();
            return;
        }
        closePending_ = true;
        // When Stop is locked, closePending_ alone makes the command hook below end the program
        // once the current command returns.
        if (ui_.commands().allowed(Command::Stop)) shell_.IstopClick();
    });
    // A pending end takes effect at the end of the command; a locked Stop waits for its step.
    onCommand_ = [this](Command c) {
        if (previous_) previous_(c);
        if (closePending_) end();
    };
}

WindowProgramWiring::~WindowProgramWiring() {
    // Restores the window's earlier hook and drops the handlers that point at this object, so none
    // of them fires after it is gone.
    onCommand_ = previous_;
    stops_.unwatch();
    st_.reporting->showWarning = nullptr;
}

bool WindowProgramWiring::windowRuns() {
    // An end asked for during the start's command becomes endApplication here, so the window does
    // not run.
    if (closePending_) ctx_.session.endApplication = true;
    return !ctx_.session.endApplication;
}

void WindowProgramWiring::end() {
    ctx_.session.endApplication = true;
    // quit_ may be empty; endApplication alone then carries the end.
    if (quit_) quit_();
}

}  // namespace isp
