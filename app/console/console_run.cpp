#include "app/console/console_run.h"

#include <string>

#include "app/console/console_ui.h"
#include "app/shell/command_line.h"
#include "app/shell/shell.h"
#include "engine/context.h"
#include "platform/stop_requests.h"

namespace isp {

namespace {

// What a typed line asks for.
enum class Typed { Command, Quit, Unknown };

Typed ParseTyped(const std::string& line, Command& cmd) {
    const std::string c = AsciiUpper(line);
    if (c == "P" || c == "PROGRAM") cmd = Command::Program;
    else if (c == "I" || c == "INFO") cmd = Command::Info;
    else if (c == "O" || c == "OPEN") cmd = Command::Open;
    else if (c == "S" || c == "STOP") cmd = Command::Stop;
    else if (c == "Q" || c == "QUIT") return Typed::Quit;
    else return Typed::Unknown;
    return Typed::Command;
}

// One run of the console front end, in its stages: the stop paths wired to the shell, the
// start-up, the commands typed on stdin (attended runs only), then the result line.
class ConsoleRun {
public:
    ConsoleRun(Context& ctx, ConsoleUi& ui, Shell& shell, IEventLoop& loop, IStopRequests& stops)
        : ctx_(ctx), ui_(ui), shell_(shell), loop_(loop), stops_(stops) {}

    int Run() {
        WireStops();
        ui_.prepare();
        shell_.Startup();
        stopPending_ = false;
        // Attended runs take commands from stdin; unattended runs never wait for input.
        if (!ctx_.session.endApplication && !quit_ && !ctx_.session.unattendedRequested) TakeCommands();
        Unwire();
        ui_.finish();
        ui_.printResult(ctx_.session.exitCode);
        return static_cast<int>(ctx_.session.exitCode & 0xFFu);
    }

private:
    // Stop as soon as the Stop command is available; while it is locked (programming passes)
    // the request waits for the end of that step.
    void StopIfAllowed() {
        if (stopPending_ && ctx_.session.sessionRunning && ui_.commands().allowed(Command::Stop)) {
            stopPending_ = false;
            shell_.IstopClick();
        }
    }

    void WireStops() {
        ui_.onCommandsChanged = [this] { StopIfAllowed(); };
        ui_.onHidChosen = [this] { shell_.HidChosen(); };
        ui_.onStopLine = [this] {
            stopPending_ = true;
            StopIfAllowed();
        };
        stops_.watch([this] {
            if (ui_.inPrompt()) ui_.cancelPrompt();
            if (ctx_.session.sessionRunning) {
                stopPending_ = true;
                StopIfAllowed();
            } else {
                quit_ = true;
            }
        });
    }

    void Unwire() {
        stops_.unwatch();
        ui_.onCommandsChanged = nullptr;
        ui_.onStopLine = nullptr;
        ui_.onHidChosen = nullptr;
    }

    void TakeCommands() {
        ui_.print("Commands: p = Program, i = Info, s = Stop, q = Quit");
        ui_.startInput();
        while (!quit_ && !ctx_.session.endApplication && !ui_.inputEnded()) {
            loop_.pump(1000);
            while (auto line = ui_.takeCommand())
                if (!RunTyped(*line)) break;
        }
    }

    // Runs one typed line; false when no further line is taken now (Quit, or the program ends).
    bool RunTyped(const std::string& line) {
        Command cmd{};
        const Typed typed = ParseTyped(line, cmd);
        if (typed == Typed::Quit) {
            quit_ = true;
            return false;
        }
        if (typed == Typed::Unknown) {
            ui_.print("Unknown command; p = Program, i = Info, s = Stop, q = Quit");
        } else if (!shell_.Run(cmd)) {
            ui_.print("Not available now");
        }
        stopPending_ = false;
        return !ctx_.session.endApplication;
    }

    Context& ctx_;
    ConsoleUi& ui_;
    Shell& shell_;
    IEventLoop& loop_;
    IStopRequests& stops_;
    bool quit_ = false;
    bool stopPending_ = false;
};

}  // namespace

int RunConsole(Context& ctx, ConsoleUi& ui, Shell& shell, IEventLoop& loop, IStopRequests& stops) {
    return ConsoleRun(ctx, ui, shell, loop, stops).Run();
}

}  // namespace isp
