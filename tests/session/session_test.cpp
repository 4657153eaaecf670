// Whole update sessions in virtual time against the simulated device.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/isp_module/ask.h"
#include "engine/isp_module/chip_table.h"
#include "firmware/loader.h"
#include "session_world.h"

namespace isp::test {
namespace {

// True when the device memory holds at least length bytes and its first length bytes equal the
// image's first length bytes. The image must hold at least length bytes, since std::equal reads
// that many from it.
bool MemoryHolds(devsim::SimDevice& dev, const Bytes& image, size_t length) {
    const auto& mem = dev.model().memory();
    return mem.size() >= length && std::equal(image.begin(), image.begin() + static_cast<long>(length), mem.begin());
}

// 50 × 128 = 6400 bytes, the length compared for a package of the default kind 17.
constexpr size_t kKind17Bytes = 50 * 128;

// The first Program writes an erased device and ends with 6. A second Program with the same file
// must end with 5, add no erase or block write, and still add one run.
TEST(Session, ErasedDeviceIsProgrammedThenFoundTheSame) {
    SessionWorld w;
    auto& dev = w.attach(Family1Device(w.settings));
    w.program();
    EXPECT_EQ(w.exitCode(), 6u) << w.panel();
    EXPECT_TRUE(MemoryHolds(dev, w.images[0], kKind17Bytes));
    EXPECT_TRUE(w.ui.sawLine("program successfully updated")) << w.panel();
    // Setting ISP_SHOW_PANEL in the environment prints a passing run's status lines to stdout.
    if (std::getenv("ISP_SHOW_PANEL")) std::fputs(w.panel().c_str(), stdout);
    EXPECT_TRUE(w.ctx->session.autoFinished);
    EXPECT_FALSE(w.ctx->session.sessionRunning);

    // These counters are taken after the first run so that the second run is measured against
    // them.
    const auto erases = dev.model().counters().erases;
    const auto writes = dev.model().counters().blockWrites;
    const auto runs = dev.model().counters().runs;
    w.program();
    EXPECT_EQ(w.exitCode(), 5u);
    EXPECT_EQ(dev.model().counters().erases, erases);
    EXPECT_EQ(dev.model().counters().blockWrites, writes);
    EXPECT_EQ(dev.model().counters().runs, runs + 1) << "the device is restarted after 'the same'";
}

// The entry families reach the device at the rate and with the word it listens for.
TEST(Session, EntryFamiliesFindTheirDevice) {
    // Each case gives the file type, the key the entry string is built from, the rate the device
    // takes the entry at, the rate it waits at afterwards, and the word it expects.
    struct Case {
        uint16_t type;
        const char* key;
        uint32_t deviceBaud, waitBaud;
        int32_t word;
    };
    const Case cases[] = {
        {58, "58", 4800, 4800, 0xFFB2},
        {255, "255", 19200, 19200, 0xFFEC},   // found on the second try
        {254, "254", 9600, 9600, 0xFFB2},
        {3, "3", 4800, 28800, 0xFFF3},        // third rate; the device answers at 28800
        {12, "12", 9600, 9600, 0x3066},       // rate cycling, second try
        {13, "13", 19200, 19200, 0xFFD9},
    };
    // Each case builds a fresh world with one package of its own type, so no state carries from
    // one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SessionWorld w({FilePackage{.type = c.type}});
        // The profile uses kind 17 memory with the case's type, entry rate and entry bytes. The
        // two lines below then set the rate it listens at afterwards and its word.
        devsim::DeviceProfile p = devsim::DeviceProfile::standardEntry(
            17, c.type, c.deviceBaud, AccessBytes(w.settings, access::Entry(c.key)));
        p.waitBaud = c.waitBaud;
        p.entryWord = c.word;
        auto& dev = w.attach(p);
        std::string devlog;
        // The device log is collected only to be printed with a failure.
        dev.model().setLogSink([&](const std::string& l) { devlog += l + "\n"; });
        w.program();
        EXPECT_EQ(w.exitCode(), 6u) << w.panel() << devlog;
        EXPECT_TRUE(MemoryHolds(dev, w.images[0], kKind17Bytes));
    }
}

// Type 139 has no entry procedure, so the run ends with 3 and the last status line must end with
// "not supported".
TEST(Session, FamilyWithoutEntryProcedureSaysSo) {
    SessionWorld w({FilePackage{.type = 139}});
    w.attach(Family1Device(w.settings));
    w.program();
    EXPECT_EQ(w.exitCode(), 3u);
    const std::vector<std::string> lines = w.ui.lines();
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    // The suffix start uses min, so a last line shorter than the phrase is compared whole and
    // substr never gets a position past the end.
    EXPECT_EQ(last.substr(last.size() - std::min(last.size(), std::string("not supported").size())),
              "not supported")
        << w.panel();
}

// The device reports type 58 while the file is type 1. The run ends with 4 after the conflict
// message, nothing is erased, and the device still gets its run command.
TEST(Session, TypeMismatchIsRefusedWithoutErasing) {
    SessionWorld w;
    auto p = Family1Device(w.settings);
    p.identBlock = devsim::makeIdentBlock(58, "2.00");
    auto& dev = w.attach(p);
    w.program();
    EXPECT_EQ(w.exitCode(), 4u);
    EXPECT_TRUE(w.ui.sawLine("Versions conflict !!!"));
    EXPECT_EQ(dev.model().counters().erases, 0u);
    EXPECT_EQ(dev.model().counters().runs, 1u) << "a refused device still leaves ISP mode";
}

// Attended runs ask before programming; No leaves the device untouched.
TEST(Session, ContinueQuestionDecides) {
    // Each case holds the scripted answer to "Continue ?", the exit code it leads to, and whether
    // anything was erased.
    struct Case {
        const char* answer;
        uint32_t exit;
        bool erased;
    };
    for (const Case& c : {Case{"no", 4, false}, Case{"yes", 6, true}}) {
        SCOPED_TRACE(c.answer);
        SessionWorld w;
        auto& dev = w.attach(Family1Device(w.settings));
        w.ui.script({c.answer});
        w.program(false);
        EXPECT_EQ(w.exitCode(), c.exit);
        EXPECT_EQ(dev.model().counters().erases > 0, c.erased);
        // No answers left over shows that the question was asked and its answer used in both
        // cases.
        EXPECT_EQ(w.ui.pendingAnswers(), 0u);
    }
}

// A file of 2.03 meets a device holding 2.04. An attended run asks once, and "no" ends it with 4.
// An unattended run never asks, programs the device and ends with 6.
TEST(Session, OlderFileIsAskedAboutOnceAndNotInUnattendedRuns) {
    for (bool unattended : {false, true}) {
        SCOPED_TRACE(unattended);
        SessionWorld w({FilePackage{.version = "2.03"}});
        auto p = Family1Device(w.settings);
        p.identBlock = devsim::makeIdentBlock(1, "2.04");
        auto& dev = w.attach(p);
        // The "no" is scripted in both runs; the unattended run leaves it unused.
        w.ui.script({"no"});
        w.program(unattended);
        const auto& t = w.ui.transcript();
        const bool asked = std::any_of(t.begin(), t.end(), [](const std::string& q) {
            return q.find("older than in device") != std::string::npos;
        });
        EXPECT_EQ(asked, !unattended);
        EXPECT_EQ(w.exitCode(), unattended ? 6u : 4u);
        EXPECT_EQ(dev.model().counters().erases > 0, unattended);
    }
}

// A Confirm "yes" answers three more asks without prompting. A ConfirmAll "all" covers 130 more,
// and a ConfirmAll "yes" covers none. The ask after those silent ones takes the scripted "no" and
// returns false.
TEST(Remembered, YesCoversThreeMoreAndYesToAllCovers130) {
    struct Case {
        AskKind kind;
        const char* answer;
        int silent;
    };
    for (const Case& c : {Case{AskKind::Confirm, "yes", 3}, Case{AskKind::ConfirmAll, "all", 130},
                          Case{AskKind::ConfirmAll, "yes", 0}}) {
        SCOPED_TRACE(c.answer);
        SessionWorld w;
        w.ui.script({c.answer, "no"});
        EXPECT_TRUE(AskRemembered(*w.ctx, "Continue ?", c.kind, Question::ContinueOne));
        for (int i = 0; i < c.silent; ++i) EXPECT_TRUE(AskRemembered(*w.ctx, "Continue ?", c.kind, Question::ContinueOne));
        // Exactly the "no" remains, which shows that the silent asks took nothing from the script.
        EXPECT_EQ(w.ui.pendingAnswers(), 1u);
        EXPECT_FALSE(AskRemembered(*w.ctx, "Continue ?", c.kind, Question::ContinueOne));
    }
}

// Stop while the session waits in each stage before programming ends it with 3. A device that
// reached ISP mode gets its run command and is back in its application, ready for the next run.
TEST(Session, StopInEachStageEndsBeforeProgramming) {
    // trigger is a substring of a device log line; the stop comes at the first line that contains
    // it.
    struct Case {
        const char* trigger;
        bool inIsp;  // the session had the device's ready when the stop came
    };
    // ENTRY and READY come before the session has the device in ISP mode, so no run command is
    // expected. SYNC, IDENT Y and CHECK come after it.
    for (const Case& c : {Case{"ENTRY", false}, Case{"READY", false}, Case{"SYNC", true},
                          Case{"IDENT Y", true}, Case{"CHECK", true}}) {
        const char* trigger = c.trigger;
        SCOPED_TRACE(trigger);
        SessionWorld w;
        auto& dev = w.attach(Family1Device(w.settings));
        bool stopped = false;
        // The sink runs inside the simulation, so stop() lands while the session is in the middle
        // of that stage. The stopped flag keeps it to a single stop.
        dev.model().setLogSink([&](const std::string& line) {
            if (!stopped && line.find(trigger) != std::string::npos) {
                stopped = true;
                w.stop();
            }
        });
        w.program();
        EXPECT_TRUE(stopped);
        EXPECT_EQ(w.exitCode(), 3u);
        EXPECT_EQ(dev.model().counters().erases, 0u);
        EXPECT_EQ(dev.model().counters().runs, c.inIsp ? 1u : 0u);
        if (c.inIsp) {
            EXPECT_EQ(dev.model().state(), devsim::DeviceState::Application);
        }
    }
}

// With the region register set, a 6.14 file is refused with 4, shows the floor message and erases
// nothing. A 6.15 file is programmed and ends with 6.
TEST(Session, DowngradeFloorRefusesWhenTheDeviceHasARegion) {
    struct Case {
        const char* fileVersion;
        uint32_t exitResult;
    };
    for (const Case& c : {Case{"6.14", 4}, Case{"6.15", 6}}) {
        SCOPED_TRACE(c.fileVersion);
        SessionWorld w({FilePackage{.type = 19, .version = c.fileVersion}});
        auto& dev = w.attach(PanelWithRegion(w.settings));
        w.program();
        // Only the low byte holds the result; the byte above it is checked separately below.
        EXPECT_EQ(w.exitCode() & 0xFF, c.exitResult) << w.panel();
        EXPECT_EQ(w.ui.sawLine("can not be downgraded below version 6.15"), c.exitResult == 4);
        EXPECT_EQ(dev.model().counters().erases > 0, c.exitResult == 6);
        if (c.exitResult == 6) {
            // On success the second byte of the exit code is the letter 'W'.
            EXPECT_EQ(w.exitCode() >> 8, static_cast<uint32_t>('W'));
        }
    }
}

// The long waits: 180 s for the service-function families, no limit in power-cycle mode (bounded
// by the unattended limit in unattended runs, ended by Stop otherwise).
TEST(Session, LongWaitsEndOnTheirLimitOrOnStop) {
    {
        // A type 2 file meets a silent device in an attended run. The wait shows the
        // service-functions line and ends with 3 after about 180 s.
        SessionWorld w({FilePackage{.type = 2}});
        auto p = Family1Device(w.settings);
        p.faults.silent = true;
        w.attach(p);
        const double start = w.seconds();
        w.program(false);
        EXPECT_EQ(w.exitCode(), 3u);
        EXPECT_TRUE(w.ui.sawLine("run service functions  11, 12, 13, 15"));
        EXPECT_NEAR(w.seconds() - start, 180.0, 2.0);
    }
    {
        SessionWorld w;
        // Both copies are set, because settings was copied from the context when the world was
        // built and the session reads the context.
        w.settings.unattendedLimitMs = 5000;
        w.ctx->settings.unattendedLimitMs = 5000;
        auto p = Family1Device(w.settings);
        p.faults.silent = true;
        w.attach(p);
        // With optRestart set and the device silent, the unattended run is bounded only by the 5 s
        // limit and ends with 3.
        w.ctx->link.optRestart = true;
        const double start = w.seconds();
        w.program(true);
        EXPECT_EQ(w.exitCode(), 3u);
        EXPECT_NEAR(w.seconds() - start, 5.0, 1.0);
    }
    {
        SessionWorld w;
        auto p = Family1Device(w.settings);
        p.faults.silent = true;
        w.attach(p);
        w.ctx->link.optRestart = true;
        const double start = w.seconds();
        // Delays are in microseconds, so 1000 × 1000 × 1000 is 1000 s of virtual time. The
        // attended wait has no limit of its own and ends there with 3.
        w.loop.after(1000ull * 1000 * 1000, [&] { w.stop(); });
        w.program(false);
        EXPECT_EQ(w.exitCode(), 3u);
        EXPECT_TRUE(w.ui.sawLine("Waiting for ISP mode"));
        EXPECT_NEAR(w.seconds() - start, 1000.0, 1.0);
    }
}

// When every write is corrupted, the session makes three passes, each with its own erase, and then
// ends with 4.
TEST(Session, CorruptedWritesEndWithFourAfterThreePasses) {
    SessionWorld w;
    auto p = Family1Device(w.settings);
    p.faults.corruptAllWrites = true;
    auto& dev = w.attach(p);
    w.program();
    EXPECT_EQ(w.exitCode(), 4u);
    EXPECT_EQ(dev.model().counters().erases, 3u);
}

// Noise on the line while the host waits for the device to enter ISP mode, and replies that never
// come (each is sent again by the host's retries), still end in a programmed device.
TEST(Session, LineNoiseAndLostRepliesAreOvercome) {
    SessionWorld w;
    auto p = Family1Device(w.settings);
    // The 40th reply is lost once, so the host's retry must get it sent again.
    p.faults.dropReplies = {40};
    auto& dev = w.attach(p);
    bool injected = false;
    dev.model().setLogSink([&](const std::string& line) {
        // The noise goes out 20 ms after the device logs the port opening at 4800 bd, while the
        // host waits for ISP mode. The injected flag keeps it to one burst.
        if (!injected && line.rfind("OPEN 4800", 0) == 0) {
            injected = true;
            w.loop.after(20'000, [&] { dev.line().deviceSend(Bytes{0x00, 0xA5, 0x2B, 0x5A, 0xFF}, 4800); });
        }
    });
    w.program();
    EXPECT_TRUE(injected);
    EXPECT_EQ(w.exitCode(), 6u) << w.panel();
    EXPECT_TRUE(MemoryHolds(dev, w.images[0], kKind17Bytes));
    // Exactly one reply was lost, the single entry of dropReplies.
    EXPECT_EQ(dev.model().counters().repliesDropped, 1u);
}

// Noise ahead of every n-th reply, and a reply that never comes, in a layout whose block checks
// carry their own complement and in layouts whose checks do not (a shifted reply there looks like
// a differing block). Every run still ends with a programmed device and 6.
TEST(Session, RetriesAfterNoiseAndALostReplyInEachCheckLayout) {
    // hostKind is the package kind in the file and deviceKind is the simulated memory layout. The
    // short-check layout uses each side's own classic constant.
    struct Layout {
        const char* name;
        int hostKind, deviceKind;
    };
    const Layout layouts[] = {{"computed", 17, 17}, {"stored table", 1, 1},
                              {"short check", kClassicKind, devsim::kClassicKind}};
    struct Fault {
        const char* name;
        std::vector<uint8_t> garbage;
        uint32_t every;
        std::set<uint64_t> dropped;
    };
    // There are two noise patterns at different intervals, and three lost replies, two of them
    // back to back (75 and 76).
    const Fault faults[] = {{"noise before every 9th reply", {0x13, 0x7E}, 9, {}},
                            {"noise before every 5th reply", {0xA5}, 5, {}},
                            {"lost replies", {}, 1, {40, 75, 76}}};
    for (const Layout& l : layouts) {
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(l.name) + ", " + f.name);
            // Three layouts times three faults gives nine runs, each in a fresh world.
            SessionWorld w({FilePackage{.kind = KindNumber(l.hostKind)}});
            auto p = Family1Device(w.settings, l.deviceKind);
            p.faults.garbage = f.garbage;
            p.faults.garbageEvery = f.every;
            p.faults.dropReplies = f.dropped;
            auto& dev = w.attach(p);
            w.program();
            EXPECT_EQ(w.exitCode(), 6u) << w.panel();
            const auto lines = w.ui.lines();
            // A single "Erasing" line shows that the retries absorbed the faults within one pass
            // and no new pass was started.
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& t) { return t.rfind("Erasing", 0) == 0; }),
                      1)
                << "one programming pass";
            // The compared length is the host kind's block count times the block size, so each
            // layout is checked over its whole memory.
            EXPECT_TRUE(MemoryHolds(dev, w.images[0], ChipRowByNumber(l.hostKind)->blocks * kBlockSize));
            // dropped.size() is zero for the two noise faults and three for the lost replies.
            EXPECT_EQ(dev.model().counters().repliesDropped, f.dropped.size());
        }
    }
}

// Opening the built-in module image by its name and length sets the session type to the module
// type and the loader kind to Classic.
TEST(ModuleImage, LoadsAsTheModuleProgram) {
    SessionWorld w;
    OpenFile(*w.ctx, kIspModName, kIspModLength, 0);
    EXPECT_EQ(w.ctx->session.deviceType, kIspModType);
    EXPECT_EQ(w.ctx->loader.chipKind, ChipKind::Classic);
    const std::string& res = IspModResource();
    ASSERT_EQ(res.size(), kIspModLength);
    // These sixteen values build a marker that the resource must not contain anywhere.
    const std::string marker = [] {
        std::string m;
        for (int p : {167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251})
            m.push_back(static_cast<char>(p));
        return m;
    }();
    EXPECT_EQ(res.find(marker), std::string::npos);
}

}  // namespace
}  // namespace isp::test
