// The commands of the main window, their enabling rules and the start-up order, with stand-ins
// for the session and the loader.
#include "app/shell/shell.h"

#include <gtest/gtest.h>

#include "app/shell/command_line.h"
#include "app_fixture.h"

namespace isp {
namespace {

using testing::AppFixture;

// What one pass of the stand-in session does.
struct Pass {
    // Result 3 is the outcome the Startup cases call "no ISP mode". In RepeatRule it is the only
    // result after which the Program command goes on to the next package.
    uint32_t result = 3;
    bool reachedIsp = false;
    bool stop = false;
    // When set, the pass sets the cursor to 0 and leaves exitCode as the previous pass left it.
    bool noPackage = false;  // the load at the cursor found nothing
};

struct ShellFixture : AppFixture {
    // Entry i drives pass i+1; passes beyond the script use a default Pass.
    std::vector<Pass> script;
    // The cursor values are 1-based package positions, as the {1, 2, 3} expectations show.
    std::vector<int> cursors;   // ProgramCursor of every pass that ran
    std::vector<bool> unattendedSeen;
    int loads = 0;
    bool quietWhileReading = false;
    bool package = true;

    ShellServices services() {
        ShellServices s;
        s.session = [this](Context& c) {
            cursors.push_back(c.loader.programCursor);
            unattendedSeen.push_back(c.session.unattended);
            // The pass was just recorded, so cursors.size() - 1 is this pass's index from 0.
            const Pass p = cursors.size() <= script.size() ? script[cursors.size() - 1] : Pass{};
            if (p.noPackage) {
                c.loader.programCursor = 0;
                return;
            }
            // Only the low byte is replaced, so any upper bits the shell left in exitCode are
            // kept.
            c.session.exitCode = (c.session.exitCode & ~0xFFu) | p.result;
            c.session.reachedIsp = p.reachedIsp;
            if (p.stop) {
                // This sets the same two flags that ESC sets in the shortcut test, so the shell
                // sees an operator stop.
                c.link.stoppedByOperator = true;
                c.link.aborted = true;
            }
        };
        // Records whether the context was quiet while files were read. Startup expects this only
        // when a second argument follows the port.
        s.readFiles = [this](Context& c) { quietWhileReading = c.quiet(); };
        s.openFile = [this](Context& c, const std::string&) {
            ++loads;
            // With package false nothing is loaded, and Startup then expects the Program command
            // to stay inactive.
            if (package) {
                c.loader.loadedFileName = "isp";
                c.session.deviceType = 7;
            }
        };
        return s;
    }

    // Builds n packages with matching program lines of the form "i program v1.0i". severalPrograms
    // is true only from two programs on, which is what makes Info and the man button visible.
    void setPrograms(int n) {
        ctx.loader.packageList.clear();
        ctx.loader.programList.clear();
        for (int i = 1; i <= n; ++i) {
            ctx.loader.packageList.push_back("program " + std::to_string(i));
            ctx.loader.programList.push_back(std::to_string(i) + " program v1.0" + std::to_string(i));
        }
        ctx.loader.severalPrograms = n > 1;
        // A nonzero device type is needed for repeating passes; the "no device type" case sets 0
        // and gets one pass.
        ctx.session.deviceType = 7;
    }
};

// Each case applies the shell's enable or disable calls to a fresh CommandState. The second flag
// of ApplyAllDisable decides whether Stop is locked too: it is active for a running session and
// inactive for another command.
TEST(Enabling, StatesOfTheCommands) {
    struct Case {
        const char* name;
        std::function<void(CommandState&)> apply;
        bool program, stop, info, infoVisible, man, noScan, takesInput;
    } cases[] = {
        {"idle, one program", [](CommandState& s) { ApplyAllEnable(s, false, false); },
         true, false, true, false, false, true, true},
        {"idle, several programs", [](CommandState& s) { ApplyAllEnable(s, true, false); },
         true, false, true, true, true, true, true},
        {"idle, USB device", [](CommandState& s) { ApplyAllDisable(s, true); ApplyAllEnable(s, true, true); },
         true, false, true, true, true, false, true},
        {"session running", [](CommandState& s) { ApplyAllEnable(s, true, false); ApplyAllDisable(s, false); },
         false, true, false, true, false, false, true},
        {"command running (info shown)", [](CommandState& s) { ApplyAllEnable(s, true, false); ApplyAllDisable(s, true); },
         false, false, false, true, false, false, false},
    };
    for (const auto& c : cases) {
        CommandState s;
        c.apply(s);
        EXPECT_EQ(s.program.active, c.program) << c.name;
        EXPECT_EQ(s.stop.active, c.stop) << c.name;
        EXPECT_EQ(s.info.active, c.info) << c.name;
        EXPECT_EQ(s.info.visible, c.infoVisible) << c.name;
        EXPECT_EQ(s.manVisible, c.man) << c.name;
        EXPECT_EQ(s.doNotScanVisible, c.noScan) << c.name;
        EXPECT_EQ(s.takesInput(), c.takesInput) << c.name;
        // Neither the visible flag nor allowed() ever offers Open, whatever the state.
        EXPECT_FALSE(s.open.visible) << c.name;  // Open is never offered
        EXPECT_FALSE(s.allowed(Command::Open)) << c.name;
    }
}

TEST(Enabling, ShortcutsRunOnlyForVisibleActiveButtons) {
    ShellFixture f;
    f.setPrograms(1);
    Shell shell(f.ctx, f.ui, f.services());
    f.ui.allEnable(false);
    EXPECT_FALSE(shell.KeyPress(9));   // Ctrl+I: Info hidden with one program
    EXPECT_TRUE(f.ui.infoShown().empty());
    EXPECT_FALSE(shell.KeyPress(27));  // ESC while idle does nothing
    EXPECT_FALSE(f.ctx.link.stoppedByOperator);
    EXPECT_FALSE(shell.KeyPress(15));  // Ctrl+O: Open is hidden
    EXPECT_FALSE(shell.KeyPress(1));   // not a command key
    // With one program, Ctrl+P runs the Program command, and exactly one session pass follows.
    EXPECT_TRUE(shell.KeyPress(16));   // Ctrl+P
    EXPECT_EQ(f.cursors.size(), 1u);

    f.setPrograms(2);
    f.ui.allEnable(false);
    EXPECT_TRUE(shell.KeyPress(9));
    ASSERT_EQ(f.ui.infoShown().size(), 1u);

    // During a session Stop works; in an unattended run too, while only the window is locked.
    f.ui.allDisable(false);
    // This locks the window as an unattended run does. Program is refused while ESC still reaches
    // Stop.
    f.ui.setWindowEnabled(false);
    EXPECT_FALSE(shell.KeyPress(16));
    EXPECT_TRUE(shell.KeyPress(27));
    EXPECT_TRUE(f.ctx.link.stoppedByOperator);
    EXPECT_TRUE(f.ctx.link.aborted);
    // Stop also clears the link's countdown, so an ongoing wait is not carried on.
    EXPECT_EQ(f.ctx.link.countdown, 0u);
    f.ui.allDisable(true);  // programming passes: Stop locked as well
    EXPECT_FALSE(shell.KeyPress(27));
}

// allEnable(true) is where the port is kept or released. Results 4, 5 and 0x5706 keep COM3, while
// 3, 2 and an operator-stopped 6 clear the name, reset Checked and blank status-bar field 1. In
// every case the stop and abort flags are cleared.
TEST(Enabling, PortIsKeptOnlyAfterAFinishedSession) {
    struct Case {
        uint32_t result;
        bool stopped;
        bool kept;
    } cases[] = {{4, false, true}, {5, false, true}, {0x5706, false, true}, {3, false, false},
                 {2, false, false}, {6, true, false}};
    for (const auto& c : cases) {
        ShellFixture f;
        f.ctx.rs.Checked = 2;
        f.ctx.rs.PortName = "COM3";
        f.ctx.session.exitCode = c.result;
        f.ctx.link.stoppedByOperator = c.stopped;
        f.ctx.link.aborted = true;
        f.ui.setStatusBar(1, " COM3");
        f.ui.allEnable(true);
        EXPECT_EQ(f.ctx.rs.PortName == "COM3", c.kept) << c.result;
        EXPECT_EQ(f.ctx.rs.Checked == 2, c.kept) << c.result;
        EXPECT_EQ(f.ui.statusBar(1), c.kept ? " COM3" : " ") << c.result;
        EXPECT_FALSE(f.ctx.link.aborted);
        EXPECT_FALSE(f.ctx.link.stoppedByOperator);
    }
}

// Pass braces fill result, reachedIsp, stop and noPackage in that order. For example, {6, true} is
// result 6 with the device reached.
TEST(ProgramCommand, RepeatRule) {
    struct Case {
        const char* name;
        int programs;
        std::vector<Pass> passes;
        std::function<void(Context&)> setup;
        std::vector<int> cursors;
        uint32_t exitCode;
    } cases[] = {
        {"single program: one pass", 1, {{3}}, nullptr, {1}, 3},
        {"three programs, third matches", 3, {{3}, {3}, {6, true}}, nullptr, {1, 2, 3}, 6},
        {"every pass ends with 3: never past the last package", 3, {{3}, {3}, {3}}, nullptr, {1, 2, 3}, 3},
        {"the load at the cursor finds nothing", 3, {{3}, {3, false, false, true}}, nullptr, {1, 2}, 3},
        {"device reached", 3, {{3, true}}, nullptr, {1}, 3},
        {"operator stopped", 3, {{3, false, true}}, nullptr, {1}, 3},
        {"port not opened", 3, {{2}}, nullptr, {1}, 2},
        {"program chosen", 3, {{3}}, [](Context& c) { c.loader.chosenProgram = 2; }, {1}, 3},
        {"no device type", 3, {{3}}, [](Context& c) { c.session.deviceType = 0; }, {1}, 3},
        {"firmware set member", 3, {{3}}, [](Context& c) { c.loader.setMember.set(152); }, {1}, 3},
        {"type 199 over RS-485", 3, {{3}}, [](Context& c) {
             // Set member 199 over RS-485 stops after one pass, while the case below without
             // RS-485 goes on to the second package.
             c.loader.setMember.set(199);
             c.link.optRs485 = true;
         }, {1}, 3},
        {"type 199 direct goes on", 2, {{3}, {5}}, [](Context& c) { c.loader.setMember.set(199); }, {1, 2}, 5},
    };
    for (const auto& c : cases) {
        ShellFixture f;
        f.setPrograms(c.programs);
        f.script = c.passes;
        if (c.setup) c.setup(f.ctx);
        // The session sees the settings of the test only if they survive the first pass.
        auto base = f.services();
        auto session = base.session;
        // The case's setup is applied again after every pass, so the repeat decision after each
        // pass sees the test's values.
        base.session = [&](Context& ctx) {
            session(ctx);
            if (c.setup) c.setup(ctx);
        };
        Shell shell(f.ctx, f.ui, base);
        // One click runs passes in sequence until a case's stop condition is met or the last
        // package has been tried.
        shell.IprogramClick();
        EXPECT_EQ(f.cursors, c.cursors) << c.name;
        EXPECT_EQ(f.ctx.session.exitCode, c.exitCode) << c.name;
        // However the passes end, the session is no longer marked as running after the click.
        EXPECT_FALSE(f.ctx.session.sessionRunning) << c.name;
    }
}

TEST(ProgramCommand, PreparesAndFinishesTheRun) {
    ShellFixture f;
    f.setPrograms(1);
    f.ctx.session.exitCode = 0x5706;
    f.ctx.session.answerMemory.fill(3);
    f.ctx.session.unattended = true;
    f.ctx.link.idleTicks = 8;
    f.ui.status().add("old line");
    bool runningInside = false;
    auto s = f.services();
    s.session = [&](Context& c) {
        runningInside = c.session.sessionRunning;
        // 0x5706 reaches the session as 6, so everything above the low byte is cleared first. The
        // answer memory and the status panel are also emptied before the session starts.
        EXPECT_EQ(c.session.exitCode, 6u);  // the region letter is cleared before the session
        EXPECT_EQ(c.session.answerMemory[0], 0);
        EXPECT_EQ(c.ui().status().count(), 0);
        c.ui().status().add("Waiting for ISP mode");
        c.link.countdown = 500;  // the session ended inside a wait
        c.session.exitCode = 3;
    };
    Shell shell(f.ctx, f.ui, s);
    shell.IprogramClick();
    EXPECT_TRUE(runningInside);
    EXPECT_EQ(f.random.seeds, 1);
    // The bytes are expected to be 250, 251 and so on, modulo 256. Byte 6, for example, would be
    // (250 + 6) & 0xFF = 0.
    EXPECT_EQ(f.ctx.session.sessionRandom[0], 250);
    EXPECT_EQ(f.ctx.session.sessionRandom[11], (250 + 11) & 0xFF);
    EXPECT_EQ(f.ctx.link.idleTicks, 0);
    // The session ended with its countdown running, so the shell closes the last line with "?"
    // padded to width 4.
    EXPECT_EQ(f.ui.status().currentTrimmed().substr(f.ui.status().currentTrimmed().size() - 4), "   ?");
    ASSERT_GE(f.ui.calls().size(), 2u);
    // The run ends by enabling the commands in their flash variant and then bringing the window to
    // the front, in that order.
    EXPECT_EQ(f.ui.calls()[f.ui.calls().size() - 2], "allEnable flash");
    EXPECT_EQ(f.ui.calls().back(), "bringToFront");
    // The unattended flag lasts for one run only.
    EXPECT_FALSE(f.ctx.session.unattended);
    EXPECT_FALSE(f.ctx.session.endApplication);
}

// The application ends when the run finished by itself, or when the device was reached and
// autoExit is set. Neither reachedIsp nor autoExit ends it alone.
TEST(ProgramCommand, EndsTheApplicationWhenTheRunAsksForIt) {
    struct Case {
        bool autoFinished, reachedIsp, autoExit, ends;
    } cases[] = {{true, false, false, true}, {false, true, true, true}, {false, true, false, false},
                 {false, false, true, false}};
    for (const auto& c : cases) {
        ShellFixture f;
        f.setPrograms(1);
        f.ctx.session.autoExit = c.autoExit;
        auto s = f.services();
        s.session = [&](Context& ctx) {
            ctx.session.autoFinished = c.autoFinished;
            ctx.session.reachedIsp = c.reachedIsp;
            ctx.session.exitCode = 4;
        };
        Shell shell(f.ctx, f.ui, s);
        shell.IprogramClick();
        EXPECT_EQ(f.ctx.session.endApplication, c.ends);
    }
}

TEST(ProgramCommand, CloseIsRefusedWhileASessionRuns) {
    ShellFixture f;
    f.setPrograms(1);
    bool closable = true;
    Shell* self = nullptr;
    auto s = f.services();
    // self is filled in after the Shell is built; by then the session runs, so the lambda can ask
    // the same shell.
    s.session = [&](Context&) { closable = self->CanClose(); };
    Shell shell(f.ctx, f.ui, s);
    self = &shell;
    EXPECT_TRUE(shell.CanClose());
    shell.IprogramClick();
    EXPECT_FALSE(closable);
    EXPECT_TRUE(shell.CanClose());
}

// The first argument picks the port and any second word makes the first session unattended with
// quiet loading. FULLAUTO and fullautodefault also set autoExit, and fullautodefault additionally
// sets restoreDefaults. The words match in any case, and "unknown" counts only as unattended. "y3"
// is not taken as a port, so no pass runs. Without a package the exit code is 1.
TEST(Startup, OrderAndOutcomes) {
    struct Case {
        std::vector<std::string> args;
        bool package;
        std::vector<int> passes;
        bool ends;
        uint32_t exitCode;
        bool unattendedPass, quietLoading, autoExit, restoreDefaults;
    } cases[] = {
        {{"3", "FULLAUTO"}, false, {}, true, 1, false, true, false, false},
        {{"3", "AUTO"}, false, {}, false, 1, false, true, false, false},
        {{}, false, {}, false, 1, false, false, false, false},
        {{}, true, {}, false, 0, false, false, false, false},
        {{"3"}, true, {1}, false, 3, false, false, false, false},
        {{"3", "auto"}, true, {1}, false, 3, true, true, false, false},
        // A run that ends by itself ends whatever its session's outcome (here: no ISP mode).
        {{"3", "fullautodefault"}, true, {1}, true, 3, true, true, true, true},
        {{"3", "FULLAUTO"}, true, {1}, true, 3, true, true, true, false},
        {{"3", "unknown"}, true, {1}, false, 3, true, true, false, false},
        {{"y3", "FULLAUTO"}, true, {}, false, 0, false, false, false, false},
        {{"y3", "FULLAUTO"}, false, {}, false, 1, false, false, false, false},
    };
    for (const auto& c : cases) {
        ShellFixture f;
        f.serial.addPort("COM1");
        f.serial.addPort("COM3");
        f.package = c.package;
        f.ctx.session.args = c.args;
        Shell shell(f.ctx, f.ui, f.services());
        shell.Startup();
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        EXPECT_EQ(f.cursors, c.passes) << label;
        EXPECT_EQ(f.ctx.session.endApplication, c.ends) << label;
        EXPECT_EQ(f.ctx.session.exitCode, c.exitCode) << label;
        EXPECT_EQ(f.quietWhileReading, c.quietLoading) << label;
        EXPECT_EQ(f.ctx.session.autoExit, c.autoExit) << label;
        EXPECT_EQ(f.ctx.session.restoreDefaults, c.restoreDefaults) << label;
        // Start-up loads the file exactly once in every case.
        EXPECT_EQ(f.loads, 1) << label;
        EXPECT_FALSE(f.ctx.session.unattended) << label;  // only the first session is unattended
        if (!c.passes.empty()) {
            EXPECT_EQ(f.unattendedSeen[0], c.unattendedPass) << label;
        }
        // After start-up the port list is back at "none".
        EXPECT_EQ(f.ctx.rs.Checked, 0) << label;
        EXPECT_TRUE(f.ctx.rs.PortName.empty()) << label;
        const CommandState& s = f.ui.commands();
        EXPECT_FALSE(s.open.visible) << label;
        EXPECT_EQ(s.program.active, c.package) << label;
        EXPECT_FALSE(s.stop.active) << label;
        // Even when nothing can be programmed, the window still accepts input so it can be closed.
        EXPECT_TRUE(s.takesInput()) << label;  // the window can always be closed
    }
}

TEST(Startup, PortFromTheCommandLineIsTheListedOne) {
    ShellFixture f;
    f.serial.addPort("COM10");
    f.serial.addPort("COM2");
    // The argument is expected to select COM10 by its number, although COM2 was also added, so the
    // choice is not by list position.
    f.ctx.session.args = {"$a"};
    std::string portDuringSession;
    auto s = f.services();
    s.session = [&](Context& c) { portDuringSession = c.rs.PortName; };
    Shell shell(f.ctx, f.ui, s);
    shell.Startup();
    EXPECT_EQ(portDuringSession, "COM10");

    ShellFixture g;
    g.serial.addPort("COM1");
    g.ctx.session.args = {"7"};
    portDuringSession = "unset";
    // The same services are reused; their lambda writes into the shared portDuringSession.
    Shell other(g.ctx, g.ui, s);
    other.Startup();
    // COM7 is not listed, so the session runs with an empty port name and a status line names
    // COM7.
    EXPECT_EQ(portDuringSession, "");  // not listed: nothing chosen, and a line says so
    EXPECT_TRUE(g.ui.sawLine("COM7"));
}

TEST(Startup, WindowIsLockedDuringTheUnattendedFirstSessionOnly) {
    ShellFixture f;
    f.serial.addPort("COM3");
    f.setPrograms(1);
    f.ctx.session.args = {"3", "AUTO"};
    std::vector<bool> locked;
    auto s = f.services();
    auto inner = s.session;
    s.session = [&](Context& c) {
        locked.push_back(!f.ui.commands().windowEnabled);
        inner(c);
    };
    Shell shell(f.ctx, f.ui, s);
    shell.Startup();
    ASSERT_EQ(f.unattendedSeen, std::vector<bool>{true});
    EXPECT_TRUE(f.ui.commands().windowEnabled);
    EXPECT_TRUE(shell.Run(Command::Program));  // the operator's next run is attended
    EXPECT_EQ(f.unattendedSeen, (std::vector<bool>{true, false}));
    // The window is locked only for the first, unattended pass and enabled again for the
    // operator's run.
    EXPECT_EQ(locked, (std::vector<bool>{true, false}));
}

TEST(InfoCommand, AlignsTheVersionColumn) {
    const InfoText info = BuildInfoText(
        {" 1 Panel A v1.02", " 2 Keypad with long name v2.10", " 3 unnumbered", " 4 X v3"});
    // Versions are aligned to one column, set by the longest name plus one space. " 1 Panel A" has
    // 10 characters and gets 15 spaces, so "v1.02" starts at column 25, exactly like the longest
    // line. " 3 unnumbered" has no version and is left as it is.
    EXPECT_EQ(info.lines, (std::vector<std::string>{
                              " 1 Panel A" + std::string(15, ' ') + "v1.02",
                              " 2 Keypad with long name v2.10",
                              " 3 unnumbered",
                              " 4 X" + std::string(21, ' ') + "v3",
                          }));
    // longest is 30, the length of the two widest lines once aligned.
    EXPECT_EQ(info.longest, 30u);
    EXPECT_TRUE(BuildInfoText({}).lines.empty());

    ShellFixture f;
    f.setPrograms(2);
    Shell shell(f.ctx, f.ui, f.services());
    f.ui.allEnable(false);
    shell.IinfoClick();
    ASSERT_EQ(f.ui.infoShown().size(), 1u);
    EXPECT_EQ(f.ui.infoShown()[0].lines.size(), 2u);
    const auto& calls = f.ui.calls();
    ASSERT_GE(calls.size(), 3u);
    // Info locks the commands (Stop included), shows the list, and then enables them again.
    EXPECT_EQ(calls[calls.size() - 3], "allDisable stop");
    EXPECT_EQ(calls[calls.size() - 2], "showInfo");
    EXPECT_EQ(calls[calls.size() - 1], "allEnable");
}

TEST(Timer, KeepAliveIsNotReentered) {
    ShellFixture f;
    int depth = 0, maxDepth = 0, runs = 0;
    auto s = f.services();
    Shell* self = nullptr;
    s.keepAlive = [&](Context&) {
        ++runs;
        maxDepth = std::max(maxDepth, ++depth);
        self->ispTimerTimer();  // a tick that comes due while the keep-alive waits
        --depth;
    };
    Shell shell(f.ctx, f.ui, s);
    self = &shell;
    shell.ispTimerTimer();
    // The tick that arrives while keepAlive runs is ignored, so the depth never exceeds 1.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(maxDepth, 1);
    // The start-up arms the 500 ms timer.
    runs = 0;
    f.package = false;
    shell.Startup();
    f.loop.advanceMs(1600);
    // After 1600 ms the 500 ms timer has fired at 500, 1000 and 1500, which gives three
    // keep-alives.
    EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace isp
