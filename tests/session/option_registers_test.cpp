// Option and protection bytes against the simulated device: the check after "the same", the
// repair before a pass, and the caps on the lift and write cycles.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/options/option_registers.h"
#include "families/option_layouts.h"
#include "firmware/loader.h"
#include "link/link.h"
#include "session_world.h"

namespace isp::test {
namespace {

// A world whose program's option area (the last seven image bytes) holds `options`; the device is
// a family-1 device of the same kind holding an older program.
struct OptionWorld : SessionWorld {
    OptionWorld(int kind, const std::vector<uint8_t>& options, uint16_t type = 1)
        : SessionWorld({FilePackage{.type = type, .kind = KindNumber(kind)}}) {
        if (!options.empty()) {
            Bytes& image = images[0];
            std::copy(options.begin(), options.end(), image.end() - 7);
            pack::Bytes file;
            std::string error;
            if (!pack::BuildProgramFile(pack::Bytes(4096, 0x5A), {image}, file, error) ||
                !pack::WriteWholeFile(programPath, file, error))
                throw std::runtime_error(error);
        }
    }
    devsim::SimDevice& attachDevice(int kind, void (*tweak)(devsim::DeviceProfile&)) {
        devsim::DeviceProfile p = Family1Device(settings, kind);
        p.identBlock = devsim::makeIdentBlock(1, "2.00");
        tweak(p);
        return attach(std::move(p));
    }
};

const std::vector<uint8_t> kImageOptions{0xAA, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};

// Each layout family: a device that needs its registers repaired is repaired before the first
// pass and then programmed.
TEST(OptionRegisters, EachLayoutIsRepairedBeforeProgramming) {
    struct Case {
        const char* name;
        int kind;
        void (*device)(devsim::DeviceProfile&);
        const char* result;  // the device's registers afterwards, in hex
    };
    const Case cases[] = {
        {"paired, protected", 17,
         [](devsim::DeviceProfile& p) { p.options.protection = 0x00; }, "AA3456789ABCDE"},
        {"plain, protected", 23,
         [](devsim::DeviceProfile& p) { p.options.protection = 0xAA; }, "AA3456789ABCDE"},
        {"paired, open, option bytes differ after a lift", 19,
         [](devsim::DeviceProfile& p) {
             p.options.protection = 0x01;
             p.options.bytes = {1, 2, 3, 4, 5, 6, 7};
         }, "AA3456789ABCDE"},
        {"lock bytes, old module", 2,
         [](devsim::DeviceProfile& p) { p.options.bytes = {0x01, 0xF8, 0xF0}; }, "01F8F8"},
        {"lock bytes, new module", 10,
         [](devsim::DeviceProfile& p) {
             p.moduleVersion = "2.00";
             p.options.bytes = {0x00, 0xF8, 0xFC};
         }, "01F8FC"},
        {"option key", 14, [](devsim::DeviceProfile& p) { p.options.protection = 0x00; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OptionWorld w(c.kind, kImageOptions);
        auto& dev = w.attachDevice(c.kind, c.device);
        w.program();
        EXPECT_EQ(w.exitCode(), 6u) << w.panel();
        EXPECT_EQ(dev.model().counters().erases, 1u);
        std::string hex;
        for (uint8_t b : dev.model().optionBytes()) {
            char t[3];
            std::snprintf(t, sizeof t, "%02X", b);
            hex += t;
        }
        EXPECT_EQ(hex, c.result);
        EXPECT_TRUE(w.ui.sawLine("Option registers")) << w.panel();
        EXPECT_FALSE(w.ui.sawLine("ERROR")) << w.panel();
    }
}

// The restarts the repair asks for: the lifted part that was above its first option byte is
// programmed from the pass start, the six locks after a power cycle (restart at the entry in
// power-cycle mode). Each ends programmed.
TEST(OptionRegisters, RestartsOfTheRepairEndProgrammed) {
    {
        SCOPED_TRACE("paired, restart at the pass start");
        OptionWorld w(17, {0x10, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE});
        auto& dev = w.attachDevice(17, [](devsim::DeviceProfile& p) { p.options.protection = 0x00; });
        w.program();
        EXPECT_EQ(w.exitCode(), 6u) << w.panel();
        EXPECT_TRUE(w.ui.sawLine("Programming must restart in order to unprotect device.")) << w.panel();
        EXPECT_EQ(dev.model().counters().entries, 2u);
        EXPECT_EQ(dev.model().counters().erases, 1u);
        EXPECT_EQ(w.ctx->session.optionRestarts, 1u);
    }
    {
        SCOPED_TRACE("six locks, restart in power-cycle mode");
        // Family 13 waits at its entry rate in power-cycle mode too.
        OptionWorld w(11, {}, 13);
        devsim::DeviceProfile p =
            devsim::DeviceProfile::standardEntry(11, 13, 19200, AccessBytes(w.settings, access::Entry("13")));
        p.entryWord = 0xFFD9;
        p.identBlock = devsim::makeIdentBlock(13, "2.00");
        p.options.bytes = {0xD9, 0x02, 0xFF, 0xFF, 0xFF, 0xFF};
        p.powerCycle = true;
        auto& dev = w.attach(std::move(p));
        w.program();
        EXPECT_EQ(w.exitCode(), 6u) << w.panel();
        EXPECT_TRUE(w.ctx->session.powerCycleMode);
        EXPECT_EQ(dev.model().optionBytes(), (std::vector<uint8_t>{0xD9, 0x02, 0xFF, 0xFF, 0xFF, 0xFC}));
        EXPECT_EQ(dev.model().counters().erases, 1u);
    }
}

// A part whose protection cannot be lifted: three lifts, then the device's run ends before any
// erase (the result of the decision stage stands).
TEST(OptionRegisters, RegistersThatStayWrongEndTheRunAfterThreeCycles) {
    for (int kind : {17, 23, 13}) {
        SCOPED_TRACE(kind);
        OptionWorld w(kind, kind == 13 ? std::vector<uint8_t>{} : kImageOptions);
        auto& dev = w.attachDevice(kind, [](devsim::DeviceProfile& p) {
            p.options.protection = p.kind == 23 ? 0xAA : 0x00;
            p.options.stuck = true;
        });
        w.program();
        EXPECT_EQ(w.exitCode(), 4u) << w.panel();
        EXPECT_EQ(dev.model().counters().protectionLifts, 3u);
        EXPECT_EQ(dev.model().counters().erases, 0u);
        EXPECT_EQ(dev.model().counters().runs, 0u);
    }
}

// "The same" program with option bytes that differ on an open part: the check asks for an update,
// the repair before the pass reports "ERROR" without writing, and the device is programmed.
TEST(OptionRegisters, SameProgramWithDifferingRegistersIsUpdated) {
    OptionWorld w(17, kImageOptions);
    auto& dev = w.attach([&] {
        devsim::DeviceProfile p = Family1Device(w.settings, 17);
        p.image = w.images[0];
        p.options.bytes = {0xAA, 0, 0, 0, 0, 0, 0};
        return p;
    }());
    w.program();
    EXPECT_TRUE(w.ui.sawLine("the same")) << w.panel();
    EXPECT_TRUE(w.ui.sawLine("need update")) << w.panel();
    // The check's own line carries the result, right under the comparison's.
    const std::vector<std::string> lines = w.ui.lines();
    const auto need = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.find("need update") != std::string::npos; });
    ASSERT_NE(need, lines.end());
    ASSERT_NE(need, lines.begin());
    EXPECT_NE(need->find("Option registers"), std::string::npos) << w.panel();
    EXPECT_NE((need - 1)->find("the same"), std::string::npos) << w.panel();
    EXPECT_TRUE(w.ui.sawLine("ERROR")) << w.panel();
    EXPECT_EQ(w.exitCode(), 6u) << w.panel();
    EXPECT_EQ(dev.model().counters().optionWrites, 0u);

    // Matching registers: "the same" stands.
    OptionWorld same(17, kImageOptions);
    same.attach([&] {
        devsim::DeviceProfile p = Family1Device(same.settings, 17);
        p.image = same.images[0];
        return p;
    }());
    same.program();
    EXPECT_EQ(same.exitCode(), 5u) << same.panel();
}

// The results the session reacts to, from one call each against a device in ISP mode.
TEST(OptionRegisters, ResultsOfSingleCalls) {
    struct Case {
        const char* name;
        int kind;
        bool repair;
        void (*device)(devsim::DeviceProfile&);
        uint8_t result;
    };
    const Case cases[] = {
        {"no option registers", 1, true, [](devsim::DeviceProfile&) {}, 0},
        {"paired, open, matching", 17, false, [](devsim::DeviceProfile& p) { p.options.bytes = {0x10, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}; }, 1},
        {"paired, protected, check only", 17, false, [](devsim::DeviceProfile& p) { p.options.protection = 0; }, 2},
        {"paired, lifted part above o0: restart", 17, true, [](devsim::DeviceProfile& p) { p.options.protection = 0; }, 3},
        {"six locks set wrong: power cycle", 11, true, [](devsim::DeviceProfile& p) { p.options.bytes = {0xD9, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}; }, 4},
        {"six locks set wrong, check only", 11, false, [](devsim::DeviceProfile& p) { p.options.bytes = {0, 0, 0, 0, 0, 0}; }, 2},
        {"silent device", 17, true, [](devsim::DeviceProfile& p) { p.faults.silent = true; }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // o0 = 0x10: a part opened by the lift (0xAA) stands above it.
        OptionWorld w(c.kind, c.kind == 17 ? std::vector<uint8_t>{0x10, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}
                                           : std::vector<uint8_t>{});
        devsim::DeviceProfile p = Family1Device(w.settings, c.kind);
        p.start = devsim::StartMode::Isp;
        p.waitBaud = 115200;
        c.device(p);
        auto& dev = w.attach(std::move(p));
        w.ctx->loader.programCursor = 1;
        OpenFile(*w.ctx, "", 0, 0);
        ASSERT_TRUE(w.ctx->rs.RSinit(1, 'N'));
        w.ctx->session.unattended = true;
        w.ui.status().add("");
        EXPECT_EQ(CheckOptionRegisters(*w.ctx, c.repair), c.result) << w.panel();
        if (c.result == 3) {
            EXPECT_TRUE(w.ui.sawLine("Programming must restart in order to unprotect device.")) << w.panel();
        }
        if (c.result == 4) {
            EXPECT_TRUE(w.ctx->session.powerCycleMode);
            WaitMs(*w.ctx, 300);  // the write goes out without an answer
            EXPECT_EQ(dev.model().optionBytes(), (std::vector<uint8_t>{0xD9, 0x02, 0xFF, 0xFF, 0xFF, 0xFC}));
        }
        if (c.result == 0) {
            EXPECT_FALSE(w.ui.sawLine("Option registers"));
        }
    }
}

}  // namespace
}  // namespace isp::test
