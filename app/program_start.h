#pragma once
// What every program entry shares: the steps before a front end starts (command line, result
// files, a start port that selects nothing, the settings) and the console front end's run over
// the platform parts the entry made for its system.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/program_reporting.h"
#include "app/program_resources.h"
#include "app/shell/program_options.h"
#include "app/shell/shell.h"
#include "app/shell/shell_ui.h"
#include "engine/context.h"
#include "platform/console_io.h"
#include "platform/event_loop.h"
#include "platform/hid.h"
#include "platform/platform.h"
#include "platform/random.h"
#include "platform/serial.h"
#include "platform/settings.h"
#include "platform/stop_requests.h"

namespace isp {

struct Startup {
    std::vector<std::string> args;  // positional arguments
    std::string tracePath;          // --trace <file>
    Settings settings;
    std::string warning;            // the settings file's warning, shown whole
    std::string programPath;        // the running executable as the system resolves it
    ProgramReporting* reporting = nullptr;
};

// Where the system keeps what the program reads at start.
struct SystemPlaces {
    std::string settingsFile;       // the protected settings file
    std::string serviceMarkerPath;  // default of the service marker's path
};

// The steps before a front end. Returns the exit status when the program ends here (help,
// version, an unusable option, an output file that cannot be created, a mode word after a first
// argument that selects no port); otherwise fills st and returns nothing.
std::optional<int> PrepareStartup(const std::vector<std::string>& arguments, bool console,
                                  const SystemPlaces& places, ProgramReporting& reporting,
                                  std::string programPath, Startup& st);

// The objects of a program run over one front end: the context on the system's parts, the link,
// the shell's services with the line outputs wired in, and the shell. Every entry and front end
// makes them this way; the front end outlives them.
class ProgramSession {
public:
    ProgramSession(Startup& st, ShellUi& ui, IEventLoop& loop, ISerialSystem& serial, IHidBus& hid,
                   IRandom& random, const ProgramResources& resources);
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    Context& ctx() { return ctx_; }
    Shell& shell() { return shell_; }

private:
    Platform platform_;
    Context ctx_;
    ShellServices services_;
    ProgramReporting::Wiring reportingWired_;
    Shell shell_;
};

// What the window front ends share around their run: a security warning that comes up during the
// run is put in front of the operator (an unattended run shows no box), and a request to end the
// program (a signal, Ctrl+C, a closing console) ends it at once when no session runs; during a
// session it acts as Stop (as soon as Stop is available) and the program ends when the command is
// over. `onCommand` is the window's command hook, which this wraps; `quit` ends the front end's
// own loop (may be empty). Undone when it goes.
class WindowProgramWiring {
public:
    WindowProgramWiring(Startup& st, ShellUi& ui, ProgramSession& session, IStopRequests& stops,
                        std::function<void(Command)>& onCommand, std::function<void()> quit);
    ~WindowProgramWiring();
    WindowProgramWiring(const WindowProgramWiring&) = delete;
    WindowProgramWiring& operator=(const WindowProgramWiring&) = delete;

    // After the start's at-once command: true when the window is to run (no end was asked for).
    bool windowRuns();

private:
    void end();

    Startup& st_;
    ShellUi& ui_;
    Context& ctx_;
    Shell& shell_;
    IStopRequests& stops_;
    std::function<void(Command)>& onCommand_;
    std::function<void(Command)> previous_;
    std::function<void()> quit_;
    bool closePending_ = false;
};

// The platform parts of a console run, made by the program entry for its system.
struct ConsolePlatform {
    IEventLoop& loop;
    ISerialSystem& serial;
    IHidBus& hid;
    IRandom& random;
    IConsoleIo& io;
    IStopRequests& stops;
};

// Runs the console front end to its end; returns the whole exit code (region letter × 256 +
// result).
uint32_t RunConsoleProgram(Startup& st, const ProgramResources& resources, ConsolePlatform os);

}  // namespace isp
