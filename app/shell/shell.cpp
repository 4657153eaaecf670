/*
 * Runs start-up and the four commands of the main window over the shared Context, calling the rest
 * of the program only through the ShellServices functions and skipping any that are empty. Startup
 * clears the session flags, parses the command line, loads the packages and, when the command line
 * names a port, selects it and runs the Program command at once. IprogramClick calls the session
 * service once per package, advancing programCursor, until StopRepeating says no further package
 * is worth trying. It then settles the exit code and the end-of-application flags. Run and
 * KeyPress let a command through only when the UI's command state allows it, and a 500 ms timer
 * drives the keep-alive.
 */
#include "app/shell/shell.h"

#include "app/shell/command_line.h"
#include "families/type_sets.h"
#include "engine/context.h"

namespace isp {

Shell::Shell(Context& ctx, ShellUi& ui, ShellServices services)
    : ctx_(ctx), ui_(ui), services_(std::move(services)) {}

Shell::~Shell() {
    // The timer's callback captures this, so it must be removed before the object goes; an id of 0
    // means no timer was added.
    if (timerId_) ctx_.loop().removeTimer(timerId_);
}

size_t Shell::ProgramCount() const { return ctx_.loader.packageList.size(); }

// Builds the name from the session's number (port 3 gives "COM3") and refreshes the port list.
// PortClick counts from 1, so the entry at index 0 is clicked as 1.
void Shell::SelectStartPort() {
    TAMRS& rs = ctx_.rs;
    const std::string name = "COM" + std::to_string(ctx_.session.startPort);
    rs.AMinit(true);
    rs.CheckAvail(true);
    for (size_t i = 0; i < rs.Ports.size(); ++i) {
        if (rs.Ports[i] == name) {
            rs.PortClick(static_cast<int>(i) + 1);
            return;
        }
    }
    // Only a listed port can be chosen; the session asks (or gives up) as without a port.
    ctx_.ui().status().add("Port " + name + " not found");
}

void Shell::Startup() {
    SessionRecord& s = ctx_.session;
    // Added only on the first call, so a second Startup does not start a second timer.
    if (!timerId_) timerId_ = ctx_.loop().addTimer(500, [this] { ispTimerTimer(); });

    // Flags a previous run may have left are cleared before the command line sets them again.
    s.exitCode = 0;
    s.unattended = false;
    s.autoExit = false;
    s.restoreDefaults = false;
    s.startPortGiven = false;

    const CommandLine cl = ParseCommandLine(s.args);
    // Known before the packages are read, so that loading does not stop at a box.
    s.unattendedRequested = cl.startPortGiven && cl.modeGiven;
    s.startPortGiven = cl.startPortGiven;
    s.startPort = cl.startPort;

    ui_.setOpenVisible(false);

    if (services_.readFiles) services_.readFiles(ctx_);
    // The load service may set endApplication itself.
    if (s.endApplication) return;  // loading ended the program

    // With the cursor at 1 and nothing chosen, the open service loads the first package.
    ctx_.loader.chosenProgram = 0;
    ctx_.loader.programCursor = 1;
    if (services_.openFile) services_.openFile(ctx_, "");
    if (s.endApplication) return;

    // When no file was loaded, everything is locked except the application, and the exit code is
    // 1. With a port given and a full-auto first argument, the program ends instead of waiting.
    if (ctx_.loader.loadedFileName.empty()) {
        ui_.allDisable(true);
        ui_.setAppEnabled(true);
        s.exitCode = 1;
        if (cl.startPortGiven && s.args.size() >= 2 && IsFullAuto(s.args[1])) s.endApplication = true;
        return;
    }

    ui_.allEnable(false);
    // A port alone selects it and programs with the operator present. A port plus a mode also
    // locks the window and takes restoreDefaults and autoExit from the command line.
    if (cl.startPortGiven) {
        if (cl.modeGiven) {
            ui_.setWindowEnabled(false);
            s.unattended = true;
            s.restoreDefaults = cl.restoreDefaults;
            s.autoExit = cl.autoExit;
        }
        SelectStartPort();
        IprogramClick();
    }
    // A later Program command asks the operator for a port.
    ctx_.rs.Checked = 0;
    ctx_.rs.PortName.clear();
}

// Returns false only when the next package should be tried. That needs all of these: no end, no
// operator stop and no ISP reached; a low byte of exactly 3 (0x0103 qualifies); no chosen program;
// a known device type; more than one program; and no set member that rules repeating out.
bool Shell::StopRepeating() const {
    const SessionRecord& s = ctx_.session;
    const LoaderState& l = ctx_.loader;
    if (s.endApplication || ctx_.link.stoppedByOperator || s.reachedIsp) return true;
    if ((s.exitCode & 0xFFu) != 3) return true;
    if (l.programCursor == 0 || l.chosenProgram != 0 || s.deviceType == 0) return true;
    if (ProgramCount() <= 1) return true;
    // Type 199 stops the repeat only when the RS-485 option is on; any other member stops it when
    // it belongs to the firmware set.
    for (size_t t = 0; t < l.setMember.size(); ++t) {
        if (!l.setMember.test(t)) continue;
        if (t == kType199) {
            if (ctx_.link.optRs485) return true;
        } else if (kFirmwareSetMemberTypes.has(static_cast<DeviceTypeCode>(t))) {
            return true;
        }
    }
    return false;
}

// The service, when wired, does the whole job. Otherwise the handle is closed and zeroed, so a
// second call does nothing.
void Shell::ReleaseHid() {
    if (services_.releaseHid) {
        services_.releaseHid(ctx_);
    } else if (ctx_.link.currentHid != 0) {
        ctx_.p.hid.close(ctx_.link.currentHid);
        ctx_.link.currentHid = 0;
    }
}

void Shell::HidChosen() {
    if (services_.hidChosen) services_.hidChosen(ctx_);
}

void Shell::IprogramClick() {
    SessionRecord& s = ctx_.session;
    LoaderState& l = ctx_.loader;
    if (services_.programStarted) services_.programStarted(ctx_);
    // Clears bits 8 to 15 and keeps the result byte and anything above, so 0x0203 becomes 0x0003.
    s.exitCode &= ~0xFF00u;
    s.regionCode = 0;
    s.regionText.clear();
    s.answerMemory.fill(0);
    // Seeded from the clock, then each byte of sessionRandom takes the low eight bits of one draw.
    ctx_.p.random.seed(ctx_.loop().nowMs());
    for (auto& b : s.sessionRandom) b = static_cast<uint8_t>(ctx_.p.random.next() & 0xFF);
    ctx_.ui().status().clear();
    l.programCursor = 0;

    // The cursor runs 1, 2, 3 and so on. The first pass runs even with 0 or 1 programs, because
    // the bound is only checked past 1. With 3 programs, passes run at 1, 2 and 3, and at 4 the
    // cursor is reset to 0.
    for (;;) {
        ++l.programCursor;
        if (l.programCursor > 1 && l.programCursor > ProgramCount()) {
            l.programCursor = 0;  // no further package: never run a pass past the last one
            break;
        }
        // While this is true, CanClose refuses to close the window.
        s.sessionRunning = true;
        if (services_.session) services_.session(ctx_);
        s.sessionRunning = false;
        ctx_.link.idleTicks = 0;
        ReleaseHid();
        if (StopRepeating()) break;
    }

    // A cursor of 0 means every package was tried. The whole exit code becomes 3 unless the
    // operator stopped.
    if (!ctx_.link.stoppedByOperator && l.programCursor == 0) s.exitCode = 3;
    if (ctx_.link.stoppedByOperator && UsesUsbLink(s.deviceType) && services_.hidChanged)
        services_.hidChanged(ctx_);
    // After the loop, whatever its outcome, the port is handed back, the commands are unlocked and
    // the window's options are shown again.
    ctx_.rs.RSdone();
    if (ctx_.link.countdown != 0) ctx_.ui().status().status("?", 4, 0);
    ui_.allEnable(true);
    ui_.optionsChanged(ctx_.window);
    // Each of these three cases only sets endApplication; none clears it.
    if (s.autoFinished) s.endApplication = true;
    if (s.reachedIsp && s.autoExit) s.endApplication = true;
    // A run that ends by itself does so whatever its session's outcome: it never waits for the
    // operator afterwards.
    if (s.unattended && s.autoExit) s.endApplication = true;
    if (services_.programFinished) services_.programFinished(ctx_);
    // Only the first session of a run is unattended.
    s.unattended = false;
    s.unattendedRequested = false;
}

// Only sets flags; the running session reads them and ends, and IprogramClick then finishes the
// command.
void Shell::IstopClick() {
    ctx_.link.countdown = 0;
    ctx_.link.aborted = true;
    ctx_.link.stoppedByOperator = true;
}

void Shell::IopenClick() {
    ui_.allDisable(true);
    if (services_.openFile) services_.openFile(ctx_, "");
    ui_.allEnable(false);
}

void Shell::IinfoClick() {
    const InfoText info = BuildInfoText(ctx_.loader.programList);
    ui_.allDisable(true);
    ui_.showInfo(info);
    ui_.allEnable(false);
}

void Shell::ispTimerTimer() {
    // The keep-alive waits by pumping events itself; a tick that comes due meanwhile is skipped.
    if (inTimer_ || !services_.keepAlive) return;
    inTimer_ = true;
    services_.keepAlive(ctx_);
    inTimer_ = false;
}

bool Shell::Run(Command c) {
    // A command that is not allowed is neither run nor reported as run.
    if (!ui_.commands().allowed(c)) return false;
    switch (c) {
        case Command::Open: IopenClick(); break;
        case Command::Program: IprogramClick(); break;
        case Command::Stop: IstopClick(); break;
        case Command::Info: IinfoClick(); break;
    }
    return true;
}

bool Shell::KeyPress(int charCode) {
    Command c;
    // A character with no command never reaches Run.
    return CommandForKey(charCode, c) && Run(c);
}

bool Shell::CanClose() const { return !ctx_.session.sessionRunning; }

void Shell::FormClose() { ReleaseHid(); }

}  // namespace isp
