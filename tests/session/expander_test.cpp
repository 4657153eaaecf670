// The RS-485 expander bus in virtual time: the address search, the identification and the check
// list, and whole runs over several expanders against the simulated bus.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "engine/expanders/expanders.h"
#include "firmware/loader.h"
#include "session_world.h"
#include "tools/devsim/expanders/bus.h"

namespace isp::test {
namespace {

constexpr ChipKind kExpanderKind = KindNumber(1);
constexpr int kDevKind = 1;

// A program file with newer programs (2.10) of the given expander types.
std::vector<FilePackage> ExpanderFile(std::initializer_list<uint16_t> types, const std::string& version = "2.10") {
    std::vector<FilePackage> files;
    for (uint16_t t : types) files.push_back(FilePackage{t, version, "2024-01-15", kExpanderKind});
    return files;
}

struct BusMember {
    int address;
    uint16_t type;
    std::string version = "2.00";
};

struct ExpanderWorld : SessionWorld {
    explicit ExpanderWorld(const std::vector<FilePackage>& files) : SessionWorld(files) {
        ReadFiles(*ctx);
        ctx->loader.programCursor = 1;
    }
    devsim::SimExpanderBus& attachBus(const std::vector<BusMember>& members,
                                      void (*tweak)(size_t, devsim::DeviceProfile&) = nullptr) {
        std::vector<devsim::DeviceProfile> profiles;
        for (size_t i = 0; i < members.size(); ++i) {
            profiles.push_back(devsim::expanderProfile(members[i].address, members[i].type, kDevKind, members[i].version));
            if (tweak) tweak(i, profiles.back());
        }
        bus = std::make_unique<devsim::SimExpanderBus>(loop, ports, "COM1", std::move(profiles));
        bus->line().keepHostLog = true;
        return *bus;
    }
    // Brings the link to the bus without a session (the loaded program is an expander's): the
    // port at 38400.
    void openBus() {
        ASSERT_TRUE(ctx->session.deviceType >= 193 && ctx->session.deviceType <= 207);
        ASSERT_TRUE(ctx->rs.RSinit(3, 'N'));
    }
    // The scan queries the host sent (command, mask, value), in order.
    std::vector<std::string> scanQueries() {
        devsim::BusFrameReader reader;
        std::vector<std::string> out;
        for (uint8_t b : bus->line().hostLog) {
            auto f = reader.push(b);
            if (!f || f->address != 1024 || f->payload.size() != 5) continue;
            char text[24];
            std::snprintf(text, sizeof text, "%03X:%03X", f->payload[1] << 8 | f->payload[2],
                          f->payload[3] << 8 | f->payload[4]);
            out.push_back(text);
        }
        return out;
    }
    void reprogram(bool unattended) {
        ctx->session.unattended = unattended;
        ctx->session.answerMemory = {};
        ctx->session.exitCode &= 0xFFu;
        Programowanie(*ctx);
    }
    std::string transcript() const {
        std::string all;
        for (const auto& t : ui.transcript()) all += t + "\n";
        return all;
    }
    std::unique_ptr<devsim::SimExpanderBus> bus;
};

// "mask:value x count" runs, spelled out.
std::vector<std::string> Queries(const std::string& runs) {
    std::vector<std::string> out;
    std::stringstream ss(runs);
    for (std::string item; ss >> item;) {
        const size_t x = item.find('x');
        const int count = x == std::string::npos ? 1 : std::stoi(item.substr(x + 1));
        for (int i = 0; i < count; ++i) out.push_back(item.substr(0, x));
    }
    return out;
}

// Each level searches only the ranges whose parent answered; an unanswered range gets three
// queries and is then left out, an answered one is split further.
TEST(ExpanderScan, QueriesOfEachLevelFollowTheAnswers) {
    struct Case {
        std::set<int> addresses;
        const char* queries;
    };
    const Case cases[] = {
        {{}, "200:000x3 200:200x3"},
        {{5},
         "200:000 200:200x3 300:000 300:100x3 380:000 380:080x3 3C0:000 3C0:040x3 3E0:000 3E0:020x3 "
         "3F0:000 3F0:010x3 3F8:000 3F8:008x3 3FC:000x3 3FC:004 3FE:004 3FE:006x3 3FF:004x3 3FF:005"},
        {{3, 7, 12},
         "200:000 200:200x3 300:000 300:100x3 380:000 380:080x3 3C0:000 3C0:040x3 3E0:000 3E0:020x3 "
         "3F0:000 3F0:010x3 3F8:000 3F8:008 3FC:000 3FC:004 3FC:008x3 3FC:00C "
         "3FE:000x3 3FE:002 3FE:004x3 3FE:006 3FE:00C 3FE:00Ex3 "
         "3FF:002x3 3FF:003 3FF:006x3 3FF:007 3FF:00C 3FF:00Dx3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queries);
        ExpanderWorld w(ExpanderFile({193}));
        std::vector<BusMember> members;
        for (int a : c.addresses) members.push_back({a, 193});
        w.attachBus(members);
        w.openBus();
        ExpanderTable table;
        ASSERT_TRUE(ScanExpanderBus(*w.ctx, "scan", table, kScanFirst));
        EXPECT_EQ(w.scanQueries(), Queries(c.queries));
        for (int a = 0; a < 1024; ++a)
            EXPECT_EQ(table[static_cast<size_t>(a)].state, c.addresses.count(a) ? kSlotAnswered : kSlotSilent) << a;
    }
}

TEST(ExpanderSession, ThreeExpandersOfDifferentTypesAreProgrammedInTurn) {
    ExpanderWorld w(ExpanderFile({193, 195, 201}));
    auto& bus = w.attachBus({{3, 193}, {7, 195}, {12, 201}});
    w.ui.script({"ok", "all"});
    w.reprogram(false);
    EXPECT_EQ(w.exitCode(), 6u) << w.panel() << w.transcript();
    for (size_t i = 0; i < 3; ++i) {
        const auto& mem = bus.bus().member(i).memory();
        EXPECT_TRUE(std::equal(w.images[i].begin(), w.images[i].begin() + 224 * 128, mem.begin())) << i;
        EXPECT_EQ(bus.bus().member(i).counters().runs, 1u) << i;
    }
    EXPECT_TRUE(w.ui.sawLine("0x0003: Bus expander E-193")) << w.panel();
    EXPECT_TRUE(w.ui.sawLine("0x000C: Bus expander E-201")) << w.panel();
    const std::string t = w.transcript();
    EXPECT_NE(t.find("message information: 0x0003: Bus expander E-193 - updated\n"
                     "0x0007: Bus expander E-195 - updated\n0x000C: Bus expander E-201 - updated\n"),
              std::string::npos) << t;
    EXPECT_EQ(t.find("message error"), std::string::npos) << t;
    EXPECT_TRUE(w.ui.errors().empty()) << w.ui.errors().front();
    if (std::getenv("ISP_SHOW_PANEL")) std::fputs((w.panel() + t).c_str(), stdout);
}

// One expander keeps failing its verify: after three passes its run ends as an error, the others
// are updated, and the run ends with 4 and one box per summary.
TEST(ExpanderSession, ExpanderFailingItsVerifyThreeTimesIsReportedAndTheOthersUpdated) {
    ExpanderWorld w(ExpanderFile({193, 195, 201}));
    auto& bus = w.attachBus({{3, 193}, {7, 195}, {12, 201}}, [](size_t i, devsim::DeviceProfile& p) {
        if (i == 1) p.faults.corruptAllWrites = true;
    });
    w.ui.script({"ok", "all"});
    w.reprogram(false);
    EXPECT_EQ(w.exitCode(), 4u) << w.panel();
    EXPECT_EQ(bus.bus().member(1).counters().erases, 3u);
    EXPECT_EQ(bus.bus().member(0).counters().runs, 1u);
    EXPECT_EQ(bus.bus().member(2).counters().runs, 1u);
    const std::string t = w.transcript();
    EXPECT_NE(t.find("message error: 0x0007: Bus expander E-195 - error, not updated\n\n"), std::string::npos) << t;
    EXPECT_NE(t.find("message information: 0x0003: Bus expander E-193 - updated\n"
                     "0x000C: Bus expander E-201 - updated\n"),
              std::string::npos) << t;
    EXPECT_LT(t.find("message error"), t.find("message information: 0x0003")) << "the error box comes first";
}

// Unattended: no dialog; the initial ticks stand, so an expander newer than the file is left
// alone, and the summaries go to the status panel.
TEST(ExpanderSession, UnattendedRunKeepsTheInitialTicks) {
    ExpanderWorld w(ExpanderFile({193, 195}));
    auto& bus = w.attachBus({{3, 193}, {7, 195, "2.20"}});
    w.reprogram(true);
    EXPECT_EQ(w.exitCode(), 6u) << w.panel();
    EXPECT_EQ(bus.bus().member(0).counters().erases, 1u);
    EXPECT_EQ(bus.bus().member(1).counters().erases, 0u);
    EXPECT_TRUE(w.ui.sawLine("0x0003: Bus expander E-193 - updated")) << w.panel();
    EXPECT_FALSE(w.ui.sawLine("0x0007: Bus expander E-195 -")) << w.panel();
    EXPECT_TRUE(w.ui.transcript().empty() || w.transcript().find("expanders") == std::string::npos) << w.transcript();
}

// Two expanders at one address answer every query together: their replies garble, the address
// is listed as a conflict that cannot be ticked, and the run goes on with the others.
TEST(ExpanderSession, AddressConflictIsListedAndSkipped) {
    ExpanderWorld w(ExpanderFile({193, 195}));
    auto& bus = w.attachBus({{3, 193}, {9, 195}, {9, 195}});
    w.ctx->session.unattended = true;
    w.openBus();
    ExpanderRun run;
    ASSERT_TRUE(IdentifyExpanders(*w.ctx, run)) << w.panel();
    ASSERT_EQ(run.items.size(), 2u);
    EXPECT_TRUE(run.items[0].enabled && run.items[0].checked);
    EXPECT_EQ(run.items[1].text, std::string("0x0009 (") + kConflictText);
    EXPECT_FALSE(run.items[1].enabled);
    EXPECT_FALSE(run.items[1].checked);
    EXPECT_GT(bus.bus().collisions(), 0u);

    w.reprogram(true);
    EXPECT_EQ(w.exitCode(), 6u) << w.panel();
    EXPECT_EQ(bus.bus().member(0).counters().erases, 1u);
    EXPECT_EQ(bus.bus().member(1).counters().erases + bus.bus().member(2).counters().erases, 0u);
}

// An expander that misses the broadcast ISP start is found by the first scan only; it is
// identified after the others, woken at its own address, and programmed like them.
TEST(ExpanderSession, LateExpanderIsIdentifiedInTheSecondPass) {
    ExpanderWorld w(ExpanderFile({193, 195}));
    auto& bus = w.attachBus({{3, 193}, {5, 195}}, [](size_t i, devsim::DeviceProfile& p) {
        if (i == 1) p.expander.lateIsp = true;
    });
    w.ctx->session.unattended = true;
    w.openBus();
    ExpanderRun run;
    ASSERT_TRUE(IdentifyExpanders(*w.ctx, run)) << w.panel();
    ASSERT_EQ(run.items.size(), 2u);
    EXPECT_EQ(run.items[1].text.substr(0, 29), "0x0005 (Bus expander E-195): ");
    EXPECT_NE(run.items[1].text.find(" v2.00 2024-01-15"), std::string::npos) << run.items[1].text;
    EXPECT_TRUE(run.items[1].checked);
    EXPECT_EQ(run.table[5].state, 195);

    w.reprogram(true);
    EXPECT_EQ(w.exitCode(), 6u) << w.panel();
    EXPECT_EQ(bus.bus().member(1).counters().erases, 1u);
}

TEST(ExpanderSession, NoExpanderEndsTheSessionAsStopped) {
    ExpanderWorld w(ExpanderFile({193}));
    w.attachBus({});
    w.reprogram(false);
    EXPECT_EQ(w.exitCode(), 3u);
    EXPECT_TRUE(w.ctx->link.stoppedByOperator);
    EXPECT_NE(w.transcript().find(std::string("message information: ") + kNoExpanderText), std::string::npos)
        << w.transcript();
    EXPECT_FALSE(w.ui.sawLine("Reading expander versions"));
}

TEST(ExpanderLines, VersionsAndTicks) {
    // d.dd and a date reads as d.dd.000: an older build of the same version stays ticked.
    const std::vector<std::string> programs{"Bus expander E-193 v1.05.002 2024-01-15 Demo"};
    auto text = [](const std::string& version) { return std::string("\xC1\x03") + version; };
    EXPECT_FALSE(ExpanderNewerThanFile("Bus expander E-193", text("1.05 2024-01-15 X"), programs));
    EXPECT_TRUE(ExpanderNewerThanFile("Bus expander E-193", text("1.05.003 2024-01-15"), programs));
    EXPECT_TRUE(ExpanderNewerThanFile("Bus expander E-193", text("1.06 2023-01-01"), programs));
    EXPECT_FALSE(ExpanderNewerThanFile("Bus expander E-195", text("9.99 2030-01-01"), programs));
    EXPECT_FALSE(ExpanderNewerThanFile("Bus expander E-193", "", programs));

    ExpanderTable table;
    for (auto& slot : table) slot.state = kSlotSilent;
    table[0x2A].state = 193;
    table[0x2A].identText = text("1.05 2024-01-15 X");
    table[0x30].state = 207;  // no version read: " ???"
    table[0x31].state = 12;
    table[0x3FF].state = kSlotConflict;
    const auto items = ExpanderLines(table, programs);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].text, "0x002A (Bus expander E-193):  v1.05 2024-01-15 X");
    EXPECT_TRUE(items[0].checked);
    EXPECT_EQ(items[1].text, "0x0030 (Bus expander E-207):  ???");
    EXPECT_EQ(items[2].text, "0x0031 (UNKNOWN TYPE 12)");
    EXPECT_FALSE(items[2].enabled);
    EXPECT_EQ(items[3].address, 0x3FF);
    EXPECT_FALSE(items[3].enabled);
}

}  // namespace
}  // namespace isp::test

namespace isp::test {
namespace {

// The walk over the chosen addresses at the edges of the bus: the first address, neighbours with
// no gap between them (the one right after an expander just programmed) and the last address.
TEST(ExpanderSession, ExpandersAtTheEdgesAndSideBySideAreEachProgrammed) {
    const std::vector<int> addresses{0, 1, 2, 1022, 1023};
    ExpanderWorld w(ExpanderFile({193}));
    std::vector<BusMember> members;
    for (int a : addresses) members.push_back({a, 193});
    auto& bus = w.attachBus(members);
    w.ui.script({"ok", "all"});
    w.reprogram(false);
    EXPECT_EQ(w.exitCode(), 6u) << w.panel() << w.transcript();
    std::string updated;
    for (size_t i = 0; i < addresses.size(); ++i) {
        EXPECT_EQ(bus.bus().member(i).counters().runs, 1u) << "address " << addresses[i];
        char line[64];
        std::snprintf(line, sizeof line, "0x%04X: Bus expander E-193 - updated\n", addresses[i]);
        updated += line;
    }
    const std::string t = w.transcript();
    EXPECT_NE(t.find("message information: " + updated), std::string::npos) << t;
}

}  // namespace
}  // namespace isp::test
