// Several Program commands in one process: each session behaves as the first one of a fresh
// process would. Each case runs a first session that leaves state behind, then checks what the
// next one does.
#include <gtest/gtest.h>

#include "app/program_services.h"
#include "app/shell/shell.h"
#include "families/type_sets.h"
#include "link/hid_link.h"
#include "session_world.h"

namespace isp::test {
namespace {

// The shell with the program's real procedures over a session world.
struct ShellWorld : SessionWorld {
    using SessionWorld::SessionWorld;
    Shell shell{*ctx, ui, ProgramServices()};
    // A started program waiting for the operator.
    void start() {
        shell.Startup();
    }
    // The operator's Program command, answering the port dialog with COM1.
    void programCommand() {
        ui.script({"check button 1 ok"});
        shell.Run(Command::Program);
    }
};

TEST(SeveralSessions, OnlyTheFirstSessionOfAnUnattendedStartIsUnattended) {
    ShellWorld w;
    w.attach(Family1Device(w.settings));
    w.ctx->session.args = {"1", "AUTO"};
    w.shell.Startup();
    ASSERT_EQ(w.exitCode() & 0xFF, 6u) << w.panel();
    EXPECT_TRUE(w.ui.errors().empty());

    // The next device, by the operator: asked for the port and for "Continue ?".
    w.attach(Family1Device(w.settings));
    w.ui.script({"check button 1 ok", "yes"});
    w.shell.Run(Command::Program);
    EXPECT_FALSE(w.ctx->quiet());
    EXPECT_EQ(w.exitCode() & 0xFF, 6u) << w.panel();
    bool asked = false;
    for (const std::string& t : w.ui.transcript()) asked = asked || t.find("Continue ?") != std::string::npos;
    EXPECT_TRUE(asked) << "the operator's session must ask";
    for (const std::string& e : w.ui.errors()) ADD_FAILURE() << e;
}

TEST(SeveralSessions, RegionOfOneDeviceDoesNotRefuseTheNext) {
    ShellWorld w({FilePackage{.type = 19, .version = "6.14"}});
    w.start();
    // A device with a region: the file is below its floor and is refused.
    w.attach(PanelWithRegion(w.settings));
    w.ctx->window.manualSelect = false;
    w.ui.script({"check button 1 ok"});
    w.shell.Run(Command::Program);
    ASSERT_EQ(w.exitCode() & 0xFF, 4u) << w.panel();

    // A device without a region takes the same file.
    devsim::DeviceProfile plain =
        devsim::DeviceProfile::standardEntry(17, 19, 4800, AccessBytes(w.settings, access::Entry(19)));
    plain.entryWord = 0xFFB2;
    w.attach(plain);
    w.ui.script({"yes"});  // the port of a finished session is kept
    w.shell.Run(Command::Program);
    EXPECT_EQ(w.exitCode() & 0xFF, 6u) << w.panel();
    for (const std::string& e : w.ui.errors()) ADD_FAILURE() << e;
    EXPECT_TRUE(w.ctx->session.regionText.empty());
}

TEST(SeveralSessions, CancelledPortChoiceUnticksManualSelectInTheWindowToo) {
    ShellWorld w;
    w.start();
    w.ctx->window.manualSelect = true;
    w.ui.script({"cancel"});
    w.shell.Run(Command::Program);
    EXPECT_FALSE(w.ctx->window.manualSelect);
    ASSERT_TRUE(w.ui.shownOptions().has_value());
    EXPECT_FALSE(w.ui.shownOptions()->manualSelect);
}

TEST(SeveralSessions, UsbListStaysHiddenWhileIdle) {
    ShellWorld w;
    w.ctx->session.deviceType = 100;
    HIDChange(*w.ctx);
    EXPECT_FALSE(w.ui.hidListVisible());
}

TEST(ModuleVersion, IncorrectEndsAfterIdentification) {
    SessionWorld w({FilePackage{.type = 19, .version = "6.20"}});
    devsim::DeviceProfile p = PanelWithRegion(w.settings);
    p.moduleType = 0;  // a module from "500" must name its type
    w.attach(p);
    w.program();
    EXPECT_TRUE(w.ui.sawLine("incorrect")) << w.panel();
    EXPECT_EQ(w.exitCode() & 0xFF, 4u) << w.panel();
}

TEST(PowerCycleMode, ListeningFamilyWaitsAtMostItsLimit) {
    SessionWorld w({FilePackage{.type = 2, .version = "2.04"}});
    w.attach(Family1Device(w.settings));  // answers only its own entry: nothing here
    w.ctx->link.optRestart = true;           // power-cycle mode
    w.program(false);
    EXPECT_EQ(w.exitCode() & 0xFF, 3u) << w.panel();
    EXPECT_LT(w.seconds(), 200.0);
}

}  // namespace
}  // namespace isp::test

namespace isp::test {
namespace {

// A file with two programs, the first for the type whose ISP module is updated first. The
// operator chooses it, declines the module update, and programs again: the next session finds
// the chosen program, not the built-in module image.
TEST(SeveralSessions, DeclinedModuleUpdateLeavesTheChosenProgramLoaded) {
    ShellWorld w({FilePackage{.type = kIspModType, .kind = ChipKind::Classic}, FilePackage{.type = 1}});
    w.start();
    devsim::DeviceProfile p = devsim::DeviceProfile::standardEntry(
        0, kIspModType, 9600, AccessBytes(w.settings, access::Entry(kIspModType)));  // classic kind
    p.entryWord = 0x3066;  // the cycling entry's second try
    p.moduleVersion = "1.06";
    w.attach(p);
    w.ctx->window.manualSelect = true;
    const std::string question = "ISP module should be updated.  Continue ?";
    for (int command = 1; command <= 2; ++command) {
        SCOPED_TRACE(command);
        if (command == 1) {
            w.ui.script({"check button 1 ok", "pick 0", "no"});
        } else {
            w.ui.script({"no"});  // the port and the chosen program are kept
        }
        w.shell.Run(Command::Program);
        EXPECT_EQ(w.exitCode() & 0xFF, 4u) << w.panel();
        EXPECT_EQ(w.ui.transcript().back().rfind("ask", 0), 0u) << w.ui.transcript().back();
        EXPECT_NE(w.ui.transcript().back().find(question), std::string::npos);
        EXPECT_EQ(w.ctx->loader.fileType, kIspModType);
        EXPECT_FALSE(w.ctx->loader.loadedFileName.empty());
    }
    for (const std::string& e : w.ui.errors()) ADD_FAILURE() << e;
}

}  // namespace
}  // namespace isp::test

namespace isp::test {
namespace {

// A file holding, of the bus modules, only the program for 199 is not a firmware set: the Program
// command tries its programs in turn, each pass loading its own.
TEST(SeveralSessions, LoneBusModuleProgramIsNotASet) {
    ShellWorld w({FilePackage{.type = kType199}, FilePackage{.type = 1}});
    w.start();
    auto& dev = w.attach(Family1Device(w.settings));
    w.ui.script({"check button 1 ok", "yes"});
    w.shell.Run(Command::Program);
    EXPECT_EQ(w.exitCode() & 0xFF, 6u) << w.panel();
    EXPECT_EQ(w.ctx->loader.fileType, 1u);
    EXPECT_GT(dev.model().counters().blockWrites, 0u);
    for (const std::string& e : w.ui.errors()) ADD_FAILURE() << e;
}

}  // namespace
}  // namespace isp::test
