// The port list and the port choice over simulated ports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/port_list.h"
#include "link_fixture.h"
#include "platform/service_mode.h"
#include "tests/support/temp_dir.h"

namespace isp::linktest {
namespace {

// A serial system and a TAMRS over one virtual loop, with the named ports added in order; the
// members must stay in this order because each is built from those declared before it.
struct Ports {
    sim::VirtualLoop loop;
    sim::SimSerialSystem sys{loop};
    TAMRS rs{sys, loop};
    explicit Ports(std::initializer_list<const char*> names) {
        for (auto n : names) sys.addPort(n);
    }
};

// Each row gives port names in creation order, whether accelerators are wanted, and the Ports and
// Captions expected. Captions always has one more entry than Ports, the leading "none" button.
// Sorting is by number: COM10, COM2, COM1 becomes COM1, COM2, COM10, where plain text order would
// put COM10 before COM2. With accelerators, each port gets an & before its first digit not taken
// by an earlier caption: COM13 after COM3 marks its 1, COM30 marks its 0, and COM11 after COM1
// gets none.
TEST(AMinit, SortsNamesAndGivesAccelerators) {
    struct Row {
        std::vector<const char*> names;
        bool accelerators;
        std::vector<std::string> ports, captions;
    };
    const Row rows[] = {
        {{"COM10", "COM2", "COM1"}, false, {"COM1", "COM2", "COM10"}, {"non&e", "COM1", "COM2", "COM10"}},
        {{"COM11", "COM2", "COM1"}, true, {"COM1", "COM2", "COM11"}, {"&none", "COM&1", "COM&2", "COM11"}},
        {{"COM3", "COM13", "COM30"}, true, {"COM3", "COM13", "COM30"}, {"&none", "COM&3", "COM&13", "COM3&0"}},
        // A name without a numeric remainder is ordered by plain text against its neighbours.
        {{"COM2", "CNCA0", "COM1"}, false, {"CNCA0", "COM1", "COM2"}, {"non&e", "CNCA0", "COM1", "COM2"}},
        {{}, true, {}, {"&none"}},
    };
    // A fresh loop and system for each row, so ports never carry over from the previous row.
    for (const Row& r : rows) {
        sim::VirtualLoop loop;
        sim::SimSerialSystem sys(loop);
        for (auto n : r.names) sys.addPort(n);
        TAMRS rs(sys, loop);
        // After AMinit nothing is chosen: Checked is 0 (the "none" button) and PortName is empty.
        rs.AMinit(r.accelerators);
        EXPECT_EQ(rs.Ports, r.ports);
        EXPECT_EQ(rs.Captions, r.captions);
        EXPECT_EQ(rs.Checked, 0);
        EXPECT_TRUE(rs.PortName.empty());
    }
}

// Of 300 ports only the 255 lowest-numbered stay, and Captions holds 256 because of the "none"
// entry.
TEST(AMinit, KeepsAtMost255Ports) {
    sim::VirtualLoop loop;
    sim::SimSerialSystem sys(loop);
    for (int i = 1; i <= 300; ++i) sys.addPort("COM" + std::to_string(i));
    TAMRS rs(sys, loop);
    rs.AMinit(true);
    ASSERT_EQ(rs.Ports.size(), 255u);
    EXPECT_EQ(rs.Ports.front(), "COM1");
    EXPECT_EQ(rs.Ports.back(), "COM255");
    EXPECT_EQ(rs.Captions.size(), 256u);
}

TEST(RSinit, NeedsAChosenPort) {
    // No ports at all: AMinit leaves PortName empty, so RSinit has nothing to open and must fail
    // without opening anything.
    Ports p{};
    p.rs.AMinit(true);
    EXPECT_FALSE(p.rs.RSinit(1, 'N'));
    EXPECT_FALSE(p.rs.isOpen());
}

// Enabled is indexed like Captions, so index 0 is "none" and index 2 is COM2, the port made to
// fail. Probing leaves no port open behind it, COM3 included. Called with true, every entry reads
// enabled again, COM2 too, although it still fails to open.
TEST(CheckAvail, ProbingDisablesPortsThatDoNotOpen) {
    Ports p{"COM1", "COM2", "COM3"};
    p.sys.line("COM2")->failOpen = true;
    p.rs.AMinit(true);
    p.rs.CheckAvail(false);
    EXPECT_EQ(p.rs.Enabled, (std::vector<bool>{true, true, false, true}));
    EXPECT_FALSE(p.rs.isOpen());
    EXPECT_FALSE(p.sys.line("COM3")->hostOpen);
    p.rs.CheckAvail(true);
    EXPECT_EQ(p.rs.Enabled, (std::vector<bool>{true, true, true, true}));
}

// Buttons are none, COM4, COM7: index 2 names COM7 and index 0 clears the name. OnClick runs once
// per click, so two clicks count two.
TEST(PortClick, HighestCheckedButtonNamesThePort) {
    Ports p{"COM4", "COM7"};
    p.rs.AMinit(true);
    int clicks = 0;
    p.rs.OnClick = [&] { ++clicks; };
    p.rs.PortClick(2);
    EXPECT_EQ(p.rs.PortName, "COM7");
    p.rs.PortClick(0);
    EXPECT_TRUE(p.rs.PortName.empty());
    EXPECT_EQ(clicks, 2);
}

// ---- ChoosePort ---------------------------------------------------------------------------------

struct Choose : World {
    // The World's open session on COM1 is closed and its name cleared, so ChoosePort has to show
    // the dialog; with COM2 and COM10 there are three ports.
    Choose() : World(1) {
        ctx.rs.RSdone();
        ctx.rs.PortName.clear();
        ports.addPort("COM2");  // COM1 is there already
        ports.addPort("COM10");
    }
};

// Per device type, whether the loader's set holds 199 and whether RS-485 was ticked, the row lists
// which options the dialog shows. optSlow is set before each run, so slow.checked matching
// slow.visible shows a hidden option is unticked.
TEST(ChoosePort, OptionVisibilityFollowsTheDeviceTypeAndTheFile) {
    struct Row {
        uint16_t type;
        bool only199, rs485Ticked;
        bool slow, rst, rs485;
    };
    const Row rows[] = {
        {1, false, false, true, true, false},     {2, false, false, true, true, false},
        {4, false, false, false, true, false},    {68, false, false, false, false, false},
        {199, true, false, false, true, true},    // driven directly (30199): restart offered
        {199, true, true, false, false, true},    // over the bus: the effective code is 199
        {199, false, false, false, false, false}, {193, false, false, false, false, false},
    };
    for (const Row& r : rows) {
        Choose c;
        c.ctx.session.deviceType = r.type;
        if (r.only199) c.ctx.loader.setMember.set(199);
        c.ctx.link.optRs485 = r.rs485Ticked;
        c.ctx.link.optSlow = true;
        // onPortDialog is unset, so the dialog is only recorded and reads as cancelled.
        ChoosePort(c.ctx);
        ASSERT_EQ(c.ui.dialogs.size(), 1u);
        const PortDialogModel& m = c.ui.dialogs[0];
        EXPECT_EQ(m.slow.visible, r.slow) << r.type;
        EXPECT_EQ(m.rst.visible, r.rst) << r.type;
        EXPECT_EQ(m.rs485.visible, r.rs485) << r.type;
        EXPECT_EQ(m.slow.checked, r.slow) << r.type;  // hidden options are unticked
        EXPECT_FALSE(m.directRS.visible);
        EXPECT_FALSE(m.logging.visible || m.logging.checked);
        EXPECT_FALSE(m.noEncryption.visible || m.noEncryption.checked);
        EXPECT_EQ(m.caption, "Choose port");
        EXPECT_EQ(m.rs485.caption, "Us&e RS-485");
    }
}

// Whether ServiceMode accepts the marker depends on the account running the tests, so it is
// computed once and folded into the expectation: direct connection shows only with the marker,
// with ServiceMode accepting it, and for any type but 1.
TEST(ChoosePort, DirectConnectionOnlyInServiceModeForItsTypes) {
    const support::TempDir dir("isp-marker");
    ASSERT_FALSE(dir.path().empty());
    const std::string marker = dir.file("test.cfg");
    Settings s;
    {
        std::ofstream f(marker, std::ios::binary);
        f << s.serviceMarkerContent;
    }
    // Owner read-write, group and others read only.
    std::filesystem::permissions(marker, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    // The marker counts only when it belongs to the system (the tests run as root or an administrator).
    s.serviceMarkerPath = marker;
    const bool trusted = ServiceMode(s);
    for (uint16_t t : {uint16_t(94), uint16_t(95), uint16_t(129), uint16_t(1)}) {
        for (bool service : {false, true}) {
            Choose c;
            // Without service mode the path names a file that is never created.
            c.ctx.settings.serviceMarkerPath = service ? marker : dir.file("none");
            c.ctx.session.deviceType = t;
            ChoosePort(c.ctx);
            bool expected = service && trusted && t != 1;
            EXPECT_EQ(c.ui.dialogs.at(0).directRS.visible, expected) << t << service;
        }
    }
}

// Captions list COM1, COM2, COM10 in numeric order; OK is disabled while "none" is checked.
// Checking 3 picks COM10, and the dialog's answer is whether OK is enabled.
TEST(ChoosePort, OkStoresThePortAndTheOptions) {
    Choose c;
    c.ui.onPortDialog = [](PortDialogModel& m) {
        EXPECT_EQ(m.buttonCaptions, (std::vector<std::string>{"&none", "COM&1", "COM&2", "COM1&0"}));
        EXPECT_FALSE(m.okEnabled());
        m.checked = 3;
        m.slow.checked = true;
        m.rst.checked = true;
        return m.okEnabled();
    };
    EXPECT_TRUE(ChoosePort(c.ctx));
    EXPECT_EQ(c.ctx.rs.PortName, "COM10");
    EXPECT_TRUE(c.ctx.link.optSlow);
    EXPECT_TRUE(c.ctx.link.optRestart);
    EXPECT_FALSE(c.ctx.link.stoppedByOperator);
    // A port is chosen: no second dialog.
    EXPECT_TRUE(ChoosePort(c.ctx));
    // The second call found PortName set and returned true without a dialog.
    EXPECT_EQ(c.ui.dialogs.size(), 1u);
}

// Cancelling after checking COM1 clears the name, both options and manualSelect, sets
// stoppedByOperator and puts the check back on "none".
TEST(ChoosePort, CancelClearsThePortAndTheOptionsAndStops) {
    Choose c;
    c.ctx.link.optSlow = c.ctx.link.optRestart = true;
    c.ctx.window.manualSelect = true;
    c.ui.onPortDialog = [](PortDialogModel& m) {
        m.checked = 1;
        return false;
    };
    EXPECT_FALSE(ChoosePort(c.ctx));
    EXPECT_TRUE(c.ctx.rs.PortName.empty());
    EXPECT_FALSE(c.ctx.link.optSlow);
    EXPECT_FALSE(c.ctx.link.optRestart);
    EXPECT_FALSE(c.ctx.window.manualSelect);
    EXPECT_TRUE(c.ctx.link.stoppedByOperator);
    EXPECT_EQ(c.ctx.rs.Checked, 0);
}

// Inside the dialog COM2 is made to fail and COM0 is added before a rescan. COM0 sorts first, so
// COM2 moves from index 2 to 3 and stays checked, but the probe disables it and with it OK. The
// second run sets doNotScan: no scan button and no probe, so the failing COM2 stays enabled.
TEST(ChoosePort, ScanProbesUnlessSwitchedOffAndKeepsTheCheckedPort) {
    Choose c;
    c.ui.onPortDialog = [&c](PortDialogModel& m) {
        EXPECT_TRUE(m.scanVisible);
        m.checked = 2;  // COM&2
        c.ports.line("COM2")->failOpen = true;
        c.ports.addPort("COM0");
        m.rescan();
        EXPECT_EQ(m.buttonCaptions,
                  (std::vector<std::string>{"&none", "COM&0", "COM&1", "COM&2", "COM10"}));
        EXPECT_EQ(m.checked, 3);                   // still COM&2 ...
        EXPECT_FALSE(m.buttonEnabled[3]);          // ... but it no longer opens
        EXPECT_FALSE(m.okEnabled());
        return false;
    };
    ChoosePort(c.ctx);

    Choose off;
    off.ctx.window.doNotScan = true;
    off.ports.line("COM2")->failOpen = true;
    off.ui.onPortDialog = [](PortDialogModel& m) {
        EXPECT_FALSE(m.scanVisible);
        EXPECT_TRUE(m.buttonEnabled[2]);  // COM2 is not probed
        return false;
    };
    ChoosePort(off.ctx);
}

}  // namespace
}  // namespace isp::linktest
