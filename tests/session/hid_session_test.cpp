// Sessions of the USB modules in virtual time: the device list, each family's way into its update
// mode with the restart and re-attach, programming over reports, the second pass and the result.
#include <gtest/gtest.h>

#include <functional>

#include "families/access_constants.h"
#include "firmware/loader.h"
#include "link/hid_link.h"
#include "session_world.h"
#include "tools/devsim/hid/sim_hid_module.h"
#include "tools/devsim/hid/usb_types.h"

namespace isp::test {
namespace {

using devsim::HidBehaviour;
using devsim::HidModuleProfile;

// A USB module of the type holding an older program (2.00), or `memory` when given: the
// simulator's row of the type, and the access bytes of the program's defaults for its request.
HidModuleProfile UsbModule(const Settings& s, uint16_t type, const Bytes* memory = nullptr) {
    HidModuleProfile p;
    const devsim::UsbType* row = devsim::usbType(type);
    EXPECT_NE(row, nullptr) << type << " is no simulated USB type";
    if (row) devsim::applyUsbType(*row, p);
    p.serial = "SN" + std::to_string(type);
    p.isp = OlderModule(type);
    p.isp.moduleType = type;
    if (memory) {
        p.isp.image = *memory;
        p.isp.identBlock.reset();
    }
    switch (p.behaviour) {
        case HidBehaviour::Probe:
            p.isp.moduleForm = devsim::ModuleForm::W;  // "W1.06d": the probing family's reply
            break;
        case HidBehaviour::NetworkModule:
            p.request = AccessBytes(s, access::Entry(type));
            p.startCommand = AccessBytes(s, access::ModuleStart(type));
            break;
        case HidBehaviour::Plain:
            p.finishMs = 6000;  // taking up a new program keeps it off the bus past the drain
            break;
        case HidBehaviour::ModuleRequest:
            p.request = AccessBytes(s, access::Entry(type));
            break;
    }
    return p;
}

// Every type the simulator plays.
std::vector<uint16_t> UsbTypes() {
    std::vector<uint16_t> types;
    for (const devsim::UsbType& row : devsim::usbTypes()) types.push_back(row.type);
    return types;
}

struct UsbWorld : SessionWorld {
    explicit UsbWorld(uint16_t t) : SessionWorld({FilePackage{.type = t}}), type(t) {}
    devsim::SimHidModule& plug(HidModuleProfile p) {
        modules.push_back(std::make_unique<devsim::SimHidModule>(loop, hid, std::move(p)));
        return *modules.back();
    }
    devsim::SimHidModule& plug() { return plug(UsbModule(settings, type)); }
    // Calls fn every 50 ms of virtual time until it returns true.
    void watch(std::function<bool()> fn) {
        loop.after(50000, [this, fn] {
            if (!fn()) watch(fn);
        });
    }
    const std::vector<uint8_t>& image() const { return images[0]; }
    // The blocks a kind-17 chip holds are the image's.
    bool programmedWith(devsim::SimHidModule& m) const {
        constexpr size_t kKind17Bytes = 50 * 128;
        const auto& mem = m.module().memory();
        return mem.size() >= kKind17Bytes && std::equal(image().begin(), image().begin() + kKind17Bytes, mem.begin());
    }
    uint16_t type;
    std::vector<std::unique_ptr<devsim::SimHidModule>> modules;
};

class EveryUsbFamily : public ::testing::TestWithParam<uint16_t> {};

TEST_P(EveryUsbFamily, ProgramsTheModuleAndEndsUpdated) {
    const uint16_t type = GetParam();
    UsbWorld w(type);
    devsim::SimHidModule& m = w.plug();
    w.program();
    EXPECT_EQ(w.exitCode(), 6u) << w.panel();
    EXPECT_TRUE(w.programmedWith(m)) << w.panel();
    EXPECT_TRUE(w.ui.sawLine("program successfully updated")) << w.panel();
    const bool restarts = type != 100 && type != 138 && type != 159;
    // The module request and the network modules' request restart the module into its update
    // mode; it comes back under a new id and is taken up again.
    if (restarts) {
        EXPECT_GE(m.arrivals(), 2) << w.panel();
    }
    const bool secondPass =
        type == 100 || type == 105 || type == 131 || type == 138 || type == 144 || type == 154 || type == 159;
    EXPECT_EQ(w.ui.sawLine("Waiting for end of programming"), secondPass) << w.panel();
    if (type == 131 || type == 144 || type == 154) {
        const std::string name = std::string(devsim::usbType(type)->doneText).substr(3);
        EXPECT_TRUE(w.ui.sawLine(name + " updated")) << w.panel();
        // The run ends with the reset marker: an empty command whose count reads FF FF.
        ASSERT_FALSE(m.module().received.empty());
        EXPECT_EQ(m.module().received.back(), (Bytes{0xFF, 0xFF})) << w.panel();
    }
}

INSTANTIATE_TEST_SUITE_P(Types, EveryUsbFamily, ::testing::ValuesIn(UsbTypes()));

class SameProgram : public ::testing::TestWithParam<uint16_t> {};

TEST_P(SameProgram, EndsAsTheSame) {
    UsbWorld w(GetParam());
    w.plug(UsbModule(w.settings, GetParam(), &w.images[0]));
    w.program();
    EXPECT_EQ(w.exitCode(), 5u) << w.panel();
    EXPECT_TRUE(w.ui.sawLine("the same")) << w.panel();
    EXPECT_FALSE(w.ui.sawLine("Waiting for end of programming")) << w.panel();
}

INSTANTIATE_TEST_SUITE_P(Types, SameProgram, ::testing::Values(100, 105, 141, 131, 154, 138));

// The GSM unit: the module (105) and the part behind its probe (100), each with its own program.
// A module that holds the file's 105 program is not the end: the session goes on from its start
// with the file's 100 program. An updated module is found "the same" in its second pass, so the
// part follows it there too; a unit that was written in either part counts as updated.
TEST(GsmPair, TheSecondPartIsCheckedWhenTheModuleIsTheSame) {
    struct Case {
        const char* name;
        bool moduleSame, partSame;
        uint32_t result;
        bool moduleWritten, partWritten;
    };
    const Case cases[] = {
        {"module and part the same", true, true, 5, false, false},
        {"module the same, part older", true, false, 6, false, true},
        {"module older, part the same", false, true, 6, true, false},
        {"module and part older", false, false, 6, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionWorld w({FilePackage{.type = 105}, FilePackage{.type = 100}});
        // As at start-up: the file is read (it holds the pair), then its first member loads.
        ReadFiles(*w.ctx);
        OpenFile(*w.ctx, "", 0, 0);
        ASSERT_EQ(w.ctx->session.deviceType, 105);
        const Bytes& moduleImage = w.images[0];
        const Bytes& partImage = w.images[1];
        HidModuleProfile p = UsbModule(w.settings, 105, c.moduleSame ? &moduleImage : nullptr);
        p.pairedIsp = UsbModule(w.settings, 100, c.partSame ? &partImage : nullptr).isp;
        devsim::SimHidModule m(w.loop, w.hid, p);
        const Bytes moduleBefore = m.module().partMemory(0), partBefore = m.module().partMemory(1);
        w.program();
        EXPECT_EQ(w.exitCode() & 0xFFu, c.result) << w.panel();
        const Bytes module = m.module().partMemory(0), part = m.module().partMemory(1);
        constexpr size_t kKind17Bytes = 50 * 128;
        auto holds = [&](const Bytes& mem, const Bytes& image) {
            return mem.size() >= kKind17Bytes && std::equal(image.begin(), image.begin() + kKind17Bytes, mem.begin());
        };
        EXPECT_EQ(module != moduleBefore, c.moduleWritten) << w.panel();
        EXPECT_EQ(part != partBefore, c.partWritten) << w.panel();
        EXPECT_TRUE(holds(module, moduleImage)) << w.panel();
        EXPECT_TRUE(holds(part, partImage)) << w.panel();
        EXPECT_TRUE(w.ui.sawLine("CELLIX-LANIX checking")) << w.panel();
        EXPECT_EQ(w.ui.sawLine("program successfully updated"), c.result == 6) << w.panel();
    }
}

// A block that differs is asked again as soon as its answer is in: a report holds one whole
// answer, so there is no trailing byte to wait for and no line to drain.
TEST(UsbCompare, DifferingBlockIsAskedAgainAtOnce) {
    for (const uint16_t type : {uint16_t{105}, uint16_t{138}}) {
        SCOPED_TRACE(type);
        UsbWorld w(type);
        devsim::SimHidModule& m = w.plug();
        std::vector<double> checks;
        bool erased = false;
        m.module().setLogSink([&](const std::string& line) {
            if (line.rfind("isp: ERASE", 0) == 0) erased = true;
            if (!erased && line.rfind("isp: CHECK", 0) == 0) checks.push_back(w.seconds());
        });
        w.program();
        ASSERT_EQ(w.exitCode(), 6u) << w.panel();
        ASSERT_EQ(checks.size(), 3u) << "three differing answers make the module differ";
        for (size_t i = 1; i < checks.size(); ++i)
            EXPECT_LT(checks[i] - checks[i - 1], 0.015) << "question " << i + 1;
    }
}

// The access-control reader: bare commands in plain reports, the restart after the run, and the
// second pass once its loader is back on the bus.
TEST(UsbPlainReader, CommandsGoBareInOneReportEachAndTheSecondPassFindsItUpdated) {
    UsbWorld w(138);
    devsim::SimHidModule& m = w.plug();
    w.program();
    EXPECT_EQ(w.exitCode(), 6u) << w.panel();
    EXPECT_TRUE(w.programmedWith(m)) << w.panel();
    // Written, it left the bus and its loader came back once for the second pass (and once more
    // after that pass's run command).
    EXPECT_GE(m.arrivals(), 2) << w.panel();
    const auto& got = m.module().received;
    ASSERT_FALSE(got.empty());
    // Every command arrived whole: the writes as opcode, three address bytes (kind 17) and a
    // 128-byte block, each taken from one zero-padded report.
    size_t writes = 0;
    for (const Bytes& c : got)
        if (c[0] == 0x23 || c[0] == 0x83) {
            ++writes;
            EXPECT_EQ(c.size(), 1u + 3u + 128u);
        }
    EXPECT_GT(writes, 0u);
    for (const std::string& l : m.module().log()) EXPECT_EQ(l.find("UNKNOWN"), std::string::npos) << l;
}

TEST(UsbPlainReader, NotBackWithinTwentyFiveSecondsEndsTheSecondPass) {
    UsbWorld w(159);
    HidModuleProfile p = UsbModule(w.settings, 159);
    p.finishMs = 40000;  // finishing takes longer than the program waits
    w.plug(p);
    w.program();
    EXPECT_TRUE(w.ui.sawLine("Waiting for end of programming")) << w.panel();
    // Written but never seen back: programming started and did not end well.
    EXPECT_EQ(w.exitCode(), 4u) << w.panel();
    EXPECT_FALSE(w.ui.sawLine("program successfully updated")) << w.panel();
    EXPECT_LT(w.seconds(), 25 + 2.7 + 10) << "the 25 s limit, after the 2.7 s drain and the writes";
}

TEST(UsbDeviceList, NoMatchingDeviceUnattendedEndsWithPortNotOpened) {
    UsbWorld w(105);
    HidModuleProfile other = UsbModule(w.settings, 105);
    other.productId = 106;  // another product of the maker: not listed
    w.plug(other);
    const double start = w.seconds();
    w.program();
    EXPECT_EQ(w.exitCode(), 2u) << w.panel();
    EXPECT_TRUE(w.ui.sawLine("Plug the USB cable")) << w.panel();
    EXPECT_NEAR(w.seconds() - start, w.settings.unattendedLimitMs / 1000.0, 1.0);
}

// A listed module that cannot be opened: an unattended run has nobody to choose another and ends
// at once as for a port that cannot be opened; an attended one leaves the choice to the operator.
TEST(UsbDeviceList, ModuleThatCannotBeOpenedEndsAnUnattendedRunWithPortNotOpened) {
    for (const bool unattended : {true, false}) {
        SCOPED_TRACE(unattended ? "unattended" : "attended");
        UsbWorld w(105);
        w.plug();
        w.hid.failOpens(1000);
        w.program(unattended);
        EXPECT_TRUE(w.ui.sawLine("The USB device cannot be opened")) << w.panel();
        EXPECT_EQ(w.exitCode(), unattended ? 2u : 0u) << w.panel();
        EXPECT_LT(w.seconds(), 5.0);
    }
}

// A system without USB HID says so at once instead of waiting for a cable, and the session ends
// as for a port that cannot be opened.
TEST(UsbDeviceList, SystemWithoutUsbSaysSoAtOnce) {
    for (const bool unattended : {true, false}) {
        SCOPED_TRACE(unattended ? "unattended" : "attended");
        UsbWorld w(105);
        w.hid.setAvailable(false);
        const double start = w.seconds();
        w.program(unattended);
        EXPECT_EQ(w.exitCode(), 2u) << w.panel();
        EXPECT_FALSE(w.ui.sawLine("Plug the USB cable")) << w.panel();
        EXPECT_TRUE(w.ui.sawLine("not supported")) << w.panel();
        EXPECT_LT(w.seconds() - start, 0.5);
    }
}

TEST(UsbDeviceList, StopWhileWaitingForTheCableLeavesNothingRun) {
    UsbWorld w(105);
    w.loop.after(5'000'000, [&] { w.stop(); });
    w.program(false);
    EXPECT_EQ(w.exitCode(), 0u) << w.panel();
    EXPECT_LT(w.seconds(), 7.0);
}

TEST(UsbDeviceList, TwoDevicesWaitForTheOperatorsChoice) {
    UsbWorld w(105);
    devsim::SimHidModule& first = w.plug();
    HidModuleProfile second = UsbModule(w.settings, 105);
    second.serial = "SN-SECOND";
    devsim::SimHidModule& chosen = w.plug(second);
    // The operator looks at the list for a while, then double-clicks the second line.
    w.watch([&] {
        if (!w.ui.hidListVisible() || w.ui.hidLines().size() != 2 || w.seconds() < 4) return false;
        w.ui.hidSelection = 1;
        LBhiddevsDblClick(*w.ctx);
        return true;
    });
    w.ui.responder = [](const std::string&) { return std::string("yes"); };  // "Update?"
    w.program(false);
    EXPECT_TRUE(w.ui.sawLine("Select USB device")) << w.panel();
    EXPECT_EQ(w.exitCode(), 6u) << w.panel();
    EXPECT_TRUE(w.programmedWith(chosen));
    EXPECT_FALSE(w.programmedWith(first));
    EXPECT_FALSE(w.ui.hidListVisible());
}

TEST(UsbModule, UnpluggedDuringTheWritesEndsAtOnce) {
    UsbWorld w(105);
    devsim::SimHidModule& m = w.plug();
    w.watch([&] {
        if (m.module().mode() != devsim::HidModuleMode::Update || !m.module().ispStarted()) return false;
        m.pullAfterReports = m.reports() + 60;  // well inside the writes
        return true;
    });
    w.program();
    ASSERT_NE(m.pulledAtUs(), 0u) << w.panel();
    EXPECT_LT(w.seconds() - static_cast<double>(m.pulledAtUs()) / 1e6, 0.2) << w.panel();
    EXPECT_EQ(w.exitCode(), 4u) << w.panel();
    EXPECT_FALSE(w.ui.sawLine("program successfully updated"));
}

TEST(UsbModule, ComingBackWithAnotherSerialNumberIsNotTakenUp) {
    UsbWorld w(105);
    devsim::SimHidModule& m = w.plug();
    m.identity().serial = "ANOTHER";  // it comes back from its restart as another unit
    w.program();
    EXPECT_EQ(w.exitCode(), 3u) << w.panel();
    EXPECT_EQ(m.arrivals(), 2);
    EXPECT_FALSE(w.programmedWith(m));
}

TEST(UsbModule, StopDuringTheReattachWaitEndsTheSession) {
    UsbWorld w(105);
    HidModuleProfile p = UsbModule(w.settings, 105);
    p.backAfterMs = 60000;  // stays away far longer than the wait
    devsim::SimHidModule& m = w.plug(p);
    double stoppedAt = 0;
    w.watch([&] {
        if (!m.path().empty() || !w.ctx->link.awaitingArrival) return false;
        stoppedAt = w.seconds() + 2;
        w.loop.after(2'000'000, [&] { w.stop(); });
        return true;
    });
    w.program(false);
    ASSERT_NE(stoppedAt, 0) << w.panel();
    EXPECT_LT(w.seconds() - stoppedAt, 0.5) << w.panel();
    EXPECT_EQ(w.exitCode(), 3u) << w.panel();
}

TEST(UsbModule, ProbeWithoutAnswerReportsNotFoundAfterThreeProbes) {
    UsbWorld w(100);
    HidModuleProfile p = UsbModule(w.settings, 100);
    p.isp.moduleForm = devsim::ModuleForm::None;  // enters its ISP mode but never identifies
    w.plug(p);
    const double start = w.seconds();
    w.program();
    EXPECT_TRUE(w.ui.sawLine("not found")) << w.panel();
    EXPECT_EQ(w.exitCode(), 3u) << w.panel();
    EXPECT_LT(w.seconds() - start, 20.0) << "three probes, not the 32 s bound";
}

}  // namespace
}  // namespace isp::test
