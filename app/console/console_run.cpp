#include "app/console/console_run.h"

#include "app/console/console_ui.h"
#include "app/shell/command_line.h"
#include "app/shell/shell.h"
#include "engine/context.h"
#include "platform/stop_requests.h"

namespace isp {

int RunConsole(Context& ctx, ConsoleUi& ui, Shell& shell, IEventLoop& loop, IStopRequests& stops) {
    bool quit = false;
    bool stopPending = false;

    // Stop as soon as the Stop command is available; while it is locked (programming passes)
    // the request waits for the end of that step.
    auto stopIfAllowed = [&] {
        if (stopPending && ctx.session.sessionRunning && ui.commands().allowed(Command::Stop)) {
            stopPending = false;
            shell.IstopClick();
        }
    };
    ui.onCommandsChanged = stopIfAllowed;
    ui.onHidChosen = [&] { shell.HidChosen(); };
    ui.onStopLine = [&] {
        stopPending = true;
        stopIfAllowed();
    };

    stops.watch([&] {
        if (ui.inPrompt()) ui.cancelPrompt();
        if (ctx.session.sessionRunning) {
            stopPending = true;
            stopIfAllowed();
        } else {
            quit = true;
        }
    });

    ui.prepare();
    shell.Startup();
    stopPending = false;

    // Attended runs take commands from stdin; unattended runs never wait for input.
    if (!ctx.session.endApplication && !quit && !ctx.session.unattendedRequested) {
        ui.print("Commands: p = Program, i = Info, s = Stop, q = Quit");
        ui.startInput();
        while (!quit && !ctx.session.endApplication && !ui.inputEnded()) {
            loop.pump(1000);
            while (auto line = ui.takeCommand()) {
                const std::string c = AsciiUpper(*line);
                Command cmd;
                bool known = true;
                if (c == "P" || c == "PROGRAM") cmd = Command::Program;
                else if (c == "I" || c == "INFO") cmd = Command::Info;
                else if (c == "O" || c == "OPEN") cmd = Command::Open;
                else if (c == "S" || c == "STOP") cmd = Command::Stop;
                else if (c == "Q" || c == "QUIT") { quit = true; break; }
                else known = false;
                if (!known) {
                    ui.print("Unknown command; p = Program, i = Info, s = Stop, q = Quit");
                } else if (!shell.Run(cmd)) {
                    ui.print("Not available now");
                }
                stopPending = false;
                if (ctx.session.endApplication) break;
            }
        }
    }

    stops.unwatch();
    ui.onCommandsChanged = nullptr;
    ui.onStopLine = nullptr;
    ui.onHidChosen = nullptr;
    ui.finish();
    ui.printResult(ctx.session.exitCode);
    return static_cast<int>(ctx.session.exitCode & 0xFFu);
}

}  // namespace isp
