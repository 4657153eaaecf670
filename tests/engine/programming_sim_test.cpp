// Memory programming against the device simulator, in virtual time.
#include <gtest/gtest.h>

#include "engine/compare/compare.h"
#include "devices/signature.h"
#include "engine/isp_module/ask.h"
#include "sim_bench.h"

namespace isp {
namespace {

using test::SimBench;
namespace ds = isp::devsim;

// Every chip kind: identify, erase, blank check, write, verify and a compare that finds the same
// program. The device starts with another program in it.
TEST(ProgrammingSim, WritesAndVerifiesEveryChipKind) {
    // Each chip row gets a fresh bench, so no state is carried from one kind to the next.
    for (const ChipRow& row : ChipRows()) {
        const int kind = row.kind;
        SCOPED_TRACE("kind " + std::to_string(kind));
        SimBench b;
        // Big parts keep most of their blocks erased, which also exercises the skipping of
        // erased blocks (kinds 16..25 write them all the same).
        std::set<uint32_t> blank;
        // Only rows with more than 1024 blocks leave blocks 300 and up erased in the file image.
        // Block blocks-2 is erased for every kind and serves as the marker in the WRITE log check
        // below.
        if (row.blocks > 1024)
            for (uint32_t i = 300; i < row.blocks; ++i) blank.insert(i);
        blank.insert(row.blocks - 2);
        b.Load(kind, 5, SimBench::MakeImage(kind, 1, blank));
        ds::DeviceProfile p = SimBench::Profile(kind);
        // The device starts with the seed-2 image and the file holds seed 1. A pass that skipped
        // writing would therefore fail MemoryHoldsImage.
        p.image = SimBench::MakeImage(kind, 2);
        ASSERT_TRUE(b.Start(p));

        ASSERT_TRUE(b.Identify());
        EXPECT_EQ(ProgramPass(b.ctx), PassResult::Programmed);
        EXPECT_TRUE(b.MemoryHoldsImage(kind));
        // Only kinds 2 and 10 are expected to unlock through the key pair.
        EXPECT_EQ(b.ctx.session.unlockedByKeyPair, kind == 2 || kind == 10);
        EXPECT_TRUE(Compare_uP(b.ctx, "Comparing", false));
        EXPECT_FALSE(b.ctx.link.aborted);
        EXPECT_EQ(b.dev->model().counters().refused, 0u);

        // Erased blocks go on the wire only where the kind writes every block.
        const auto writes = b.LogLines("WRITE");
        // Searches the device's WRITE log lines for the marker block blocks-2.
        const bool sentErased = std::any_of(writes.begin(), writes.end(), [&](const std::string& l) {
            return SimBench::CheckBlock(l) == uint32_t(row.blocks - 2);
        });
        EXPECT_EQ(sentErased, kind >= 16 && kind <= 25);
    }
}

TEST(ProgrammingSim, ModuleFromVersion500UsesTheNewOpcodes) {
    // The two versions sit on either side of the boundary where the opcodes change.
    for (const char* version : {"4.99", "5.00"}) {
        SCOPED_TRACE(version);
        SimBench b;
        b.Load(1, 5, SimBench::MakeImage(1));
        ds::DeviceProfile p = SimBench::Profile(1);
        p.moduleVersion = version;
        p.moduleType = 5;
        // A register block is supplied so that version 5.00 passes the region check; without one
        // the module is judged incorrect, as a later test shows.
        p.region = std::array<uint8_t, 8>{0x01, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_TRUE(b.Start(p));
        ASSERT_TRUE(b.Identify());
        ASSERT_EQ(ProgramPass(b.ctx), PassResult::Programmed);
        const bool newOps = std::string(version) == "5.00";
        EXPECT_EQ(b.Logged("ERASE (0x8B)"), newOps);
        EXPECT_EQ(b.Logged("ERASE (0x6B)"), !newOps);
        // Builds the command for block 0 of row 1 directly, so the opcode can be checked without
        // decoding the wire.
        const Bytes cmd = BlockCommand(b.ctx, *ChipRowByNumber(1), 0);
        ASSERT_FALSE(cmd.empty());
        EXPECT_EQ(cmd[0], newOps ? 0x83 : 0x23);
        EXPECT_TRUE(b.MemoryHoldsImage(1));
    }
}

TEST(ProgrammingSim, ModuleIdentificationFormsAndVersionLine) {
    struct Case {
        ds::ModuleForm form;
        const char* version;
        uint16_t type;
        std::string shown;  // status written on the "ISP module version" line
        std::string moduleVersion;
        uint16_t moduleType;
    };
    // The old form shows "-" and stores "000". Type 156 marks an old network module and is stored
    // as 131. From 5.00 the line also shows the register block in hex and the letter derived from
    // it.
    const Case cases[] = {
        {ds::ModuleForm::Y, "1.06", 0, "1.06", "106", 0},
        {ds::ModuleForm::W, "2.10", 0x2A, "2.10", "210", 0x2A},
        {ds::ModuleForm::v, "1.03", 0, "1.03", "103", 0},
        {ds::ModuleForm::V, "1.06", 0x0105, "1.06", "106", 0x0105},
        {ds::ModuleForm::Y, "1.06", 156, "1.06", "106", 131},  // old network module
        {ds::ModuleForm::Old, "1.03", 0, "-", "000", 0},
        {ds::ModuleForm::Y, "5.00", 131, "5.00 / 0100000000000000 = W", "500", 131},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        SimBench b;
        b.Load(kClassicKind, 5, SimBench::MakeImage(kClassicKind));
        ds::DeviceProfile p = SimBench::Profile(kClassicKind);
        p.moduleForm = c.form;
        p.moduleVersion = c.version;
        p.moduleType = c.type;
        p.region = std::array<uint8_t, 8>{0x01, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_TRUE(b.Start(p));
        ASSERT_TRUE(SyncSession(b.ctx));
        // ShowModuleVersion writes its status onto this last line, so the line must exist first.
        // The search below starts after the label, so the label's own text cannot match.
        b.w.ui.status().add("ISP module version");
        ModuleIdentity id;
        ASSERT_TRUE(IdentifyModule(b.ctx, id));
        EXPECT_TRUE(ShowModuleVersion(b.ctx, id));
        const std::string line = b.w.ui.lines().back();
        EXPECT_NE(line.find(c.shown, std::string("ISP module version").size()), std::string::npos)
            << line;
        EXPECT_EQ(b.ctx.session.moduleVersion, c.moduleVersion);
        EXPECT_EQ(b.ctx.session.moduleType, c.moduleType);
        EXPECT_EQ(b.ctx.session.oldNetworkModule, c.type == 156);
        // As in JudgeModuleReply, a V reply is kept in its normalised form.
        if (c.form == ds::ModuleForm::V) {
            ASSERT_EQ(id.reply.size(), 11u);
            EXPECT_EQ(Bytes(id.reply.begin() + 7, id.reply.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
        }
        // The register block is read only for modules from "500" (with a module type).
        EXPECT_EQ(b.Logged("REGION"), c.moduleVersion >= "500");
        EXPECT_EQ(b.ctx.session.regionCode, c.moduleVersion >= "500" ? uint32_t('W') : 0u);
    }
}

TEST(ProgrammingSim, Version500WithoutModuleTypeOrRegionIsIncorrect) {
    for (bool withType : {false, true}) {
        // withType false means the device gives no module type. withType true gives type 7 but no
        // register block.
        SCOPED_TRACE(withType ? "no register block" : "no module type");
        SimBench b;
        b.Load(1, 5, SimBench::MakeImage(1));
        ds::DeviceProfile p = SimBench::Profile(1);
        p.moduleVersion = "5.00";
        p.moduleType = withType ? 7 : 0;  // with a type, the device has no register block
        ASSERT_TRUE(b.Start(p));
        ASSERT_TRUE(SyncSession(b.ctx));
        b.w.ui.status().add("ISP module version");
        ModuleIdentity id;
        ASSERT_TRUE(IdentifyModule(b.ctx, id));
        // Both cases fail; the RUN command is still sent and the countdown is left at zero. The
        // register block is read only when a module type exists.
        EXPECT_FALSE(ShowModuleVersion(b.ctx, id));
        EXPECT_TRUE(b.w.ui.sawLine("5.00 incorrect"));
        EXPECT_TRUE(b.Logged("RUN"));
        EXPECT_EQ(b.Logged("REGION"), withType);
        EXPECT_EQ(b.ctx.link.countdown, 0u);
    }
}

// A reply accepted with less than 200 ms of its collection left does not give a trusted version.
TEST(ProgrammingSim, LateModuleReplyShowsUnknownVersion) {
    SimBench b;
    b.Load(kClassicKind, 5, SimBench::MakeImage(kClassicKind));
    ds::DeviceProfile p = SimBench::Profile(kClassicKind);
    p.moduleVersion = "5.00";
    ASSERT_TRUE(b.Start(p));
    ASSERT_TRUE(SyncSession(b.ctx));
    b.w.ui.status().add("ISP module version");
    ModuleIdentity id;
    ASSERT_TRUE(IdentifyModule(b.ctx, id));
    EXPECT_FALSE(id.late);  // the simulated module answers at once
    // The flag is forced because the simulator always answers at once. A late reply stores "000",
    // sets the unknown flag, skips the register read and never reports "incorrect".
    id.late = true;
    EXPECT_TRUE(ShowModuleVersion(b.ctx, id));
    EXPECT_EQ(b.ctx.session.moduleVersion, "000");
    EXPECT_TRUE(b.ctx.session.moduleVersionUnknown);
    EXPECT_TRUE(b.w.ui.sawLine("unknown"));
    // No register read and no "incorrect" for a version that is not known.
    EXPECT_FALSE(b.Logged("REGION"));
    EXPECT_FALSE(b.w.ui.sawLine("incorrect"));
}

TEST(ProgrammingSim, IdentificationReadGivesUpAfterItsBound) {
    SimBench b;
    b.Load(1, 5, SimBench::MakeImage(1));
    ASSERT_TRUE(b.Start(SimBench::Profile(1)));
    ModuleIdentity id;
    ASSERT_TRUE(SyncSession(b.ctx) && IdentifyModule(b.ctx, id) && ShowModuleVersion(b.ctx, id));
    // The silence fault is set only after identification, so only the identity read meets a mute
    // device.
    b.dev->model().faults().silent = true;
    const uint32_t start = b.w.loop.nowMs();
    // The read aborts the link within 16000 ms of virtual loop time, after nine identity requests
    // have reached the device's log.
    EXPECT_FALSE(ReadDeviceIdentity(b.ctx));
    EXPECT_TRUE(b.ctx.link.aborted);
    EXPECT_LE(b.w.loop.nowMs() - start, 16000u);
    EXPECT_EQ(b.LogLines("IDENT W").size(), 9u);
}

TEST(ProgrammingSim, DeviceIdentityFromBlockOrChipId) {
    struct Case {
        const char* what;
        bool block;       // the device reports a valid identification block
        uint16_t moduleType;
        uint16_t wantReported;
        uint8_t wantOrigin;
        bool wantDouble;
    };
    // With a valid block, device type 12 doubles the time budget unless a module type replaces the
    // reported type. A chip ID of a known build also doubles the budget. A chip ID together with a
    // module type gives an unknown record whose origin reads as a block.
    const Case cases[] = {
        {"block, type 12 doubles the budget", true, 0, 12, kOriginBlock, true},
        {"block, module type replaces the type", true, 131, 131, kOriginBlock, false},
        {"chip ID of a 24 MHz build", false, 0, 0, kOriginKnownBuild, true},
        {"chip ID, module type gives an unknown kind-3 record", false, 44, 44, kOriginBlock, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimBench b;
        b.Load(1, 12, SimBench::MakeImage(1));
        ds::DeviceProfile p = SimBench::Profile(1, 12);
        p.moduleType = c.moduleType;
        if (c.block) {
            p.identBlock = ds::makeIdentBlock(12, "2.04");
        } else {
            std::array<uint8_t, 64> junk{};
            p.identBlock = junk;   // not a valid block
            p.chipId = 0x0000;     // "2.01 24MHz" in the known-build table
        }
        ASSERT_TRUE(b.Start(p));
        ASSERT_TRUE(b.Identify());
        const SessionRecord& s = b.ctx.session;
        EXPECT_EQ(s.reportedType, c.wantReported);
        EXPECT_EQ(IdentOrigin(s.deviceVersion), c.wantOrigin);
        EXPECT_EQ(s.doubleTimeBudget, c.wantDouble);
        // The chip ID is read only when the identification block is not valid.
        EXPECT_EQ(b.Logged("CHIPID"), !c.block);
        if (!c.block) {
            EXPECT_EQ(s.deviceVersion.substr(2),
                      c.moduleType != 0 ? "?.?" "? ?" "???" "-?" "?-?" "?" : "2.01 24MHz");
        }
    }
}

TEST(ProgrammingSim, ChipIdWithFewerThanTwoBytesIsUnknown) {
    test::SimWorld w;
    Context& ctx = *w.ctx;
    const uint8_t bytes[4] = {0x00, 0x00, 0xFF, 0xFF};
    // A count of 1 is below the two bytes needed, so the record becomes unknown and the time
    // budget is doubled.
    ApplyChipId(ctx, bytes, 1);
    // The length-taking constructor is needed because the expected value has an embedded NUL.
    // Built from a plain char pointer, it would stop after the first byte.
    EXPECT_EQ(ctx.session.deviceVersion, std::string("\0\1unknown", 9));
    EXPECT_TRUE(ctx.session.doubleTimeBudget);
    // Two bytes are enough: 0x0000 is a real build.
    ApplyChipId(ctx, bytes, 2);
    EXPECT_EQ(IdentOrigin(ctx.session.deviceVersion), kOriginKnownBuild);
}

TEST(ProgrammingSim, KeyLoadSumsToTheKindsValue) {
    // Key loading is checked for kind 29 and for the classic kind; both key steps must log ok.
    for (int kind : {29, kClassicKind}) {
        SCOPED_TRACE(kind);
        SimBench b;
        b.Load(kind, 5, SimBench::MakeImage(kind));
        ASSERT_TRUE(b.Start(SimBench::Profile(kind)));
        ASSERT_TRUE(b.Identify());
        EXPECT_TRUE(b.Logged("KEY ( ok"));
        EXPECT_TRUE(b.Logged("KEY T ok"));
    }
}

// A fake device that answers every command frame (ending 00 69) with scripted bytes.
class ScriptedDevice : public sim::SimSerialDevice {
public:
    // Replies go out through the line this device is attached to.
    ScriptedDevice(sim::SimLine& line) : line_(line) {}
    void hostOpened(uint32_t, char) override {}
    void hostClosed() override {}
    void hostByte(uint8_t b) override {
        // A frame ends at 0x69 when the byte before it was 0x00. last_ starts at 0xFF, so a 0x69
        // as the very first byte does not end a frame.
        const bool end = last_ == 0x00 && b == 0x69;
        last_ = b;
        if (!end) return;
        ++frames;
        // Each frame end counts a frame and consumes at most one scripted reply. Once the script
        // is empty the device stays silent. An empty entry uses up a frame, and the tests use such
        // entries as failed attempts.
        if (!replies.empty()) {
            line_.deviceSend(replies.front(), 115200);
            replies.erase(replies.begin());
        }
    }
    std::vector<Bytes> replies;
    int frames = 0;

private:
    sim::SimLine& line_;
    uint8_t last_ = 0xFF;
};

class CheckedCommand : public ::testing::Test {
protected:
    // Sets the chip kind and device type before opening COM1, so SendChecked sees a configured
    // session.
    void Open(int kind) {
        ctx.loader.chipKind = KindNumber(kind);
        ctx.session.deviceType = 5;
        ASSERT_TRUE(ctx.rs.RSopen("COM1", 1, 'N'));
    }
    test::SimWorld w;
    Context& ctx = *w.ctx;
    sim::SimLine& line = w.ports.addPort("COM1");
    ScriptedDevice device{line};
    // Members initialise in declaration order, so this lambda runs after the line and the device
    // exist. It attaches the device before any test body opens the port.
    bool attached = [this] {
        line.attach(&device);
        return true;
    }();
};

TEST_F(CheckedCommand, GroupUQuestionListsTheBytesReceived) {
    Open(17);
    // Only the first frame gets the two error bytes; the attempts and resyncs that follow get
    // silence until the question is answered No.
    device.replies = {{0x2D, 0x3F}};  // the command gets "-?", every later frame nothing
    w.ui.answers = {Reply::No};
    EXPECT_FALSE(SendChecked(ctx, {0x95}));
    ASSERT_EQ(w.ui.questions.size(), 1u);
    EXPECT_EQ(w.ui.questions[0], "Error - try again ?\n\nErrors: 0x2D 0x3F");
    EXPECT_TRUE(ctx.link.aborted);
    EXPECT_TRUE(ctx.link.stoppedByOperator);
    EXPECT_EQ(ctx.link.countdown, 0u);
}

TEST_F(CheckedCommand, YesStartsAgainAndARememberedYesIsNotAskedTwice) {
    Open(kClassicKind);
    w.ui.answers = {Reply::Yes};
    // Four silent attempts with three failed resyncs of four frames between them, then "+" for
    // the first attempt after the Yes.
    device.replies.assign(4 + 3 * 4, Bytes{});
    device.replies.push_back({'+'});
    EXPECT_TRUE(SendChecked(ctx, {0x11}));
    EXPECT_EQ(w.ui.questions, std::vector<std::string>{"Error - try again ?"});
    // The Yes is remembered as the value 3, so a later failure does not ask again.
    EXPECT_EQ(ctx.session.answerMemory[static_cast<size_t>(Question::Retry)], 3);
}

// A command is sent at most four times, with a resync (four frames when it fails) before each
// repeat: three failures and then a "+" succeed without a question; four failures ask it. Either
// way the three resyncs between the attempts take twelve frames.
TEST_F(CheckedCommand, FourAttemptsBeforeTheRetryQuestion) {
    struct Case {
        int failures;
        bool asked;
    };
    for (const Case c : {Case{3, false}, Case{4, true}}) {
        SCOPED_TRACE(c.failures);
        // Clears everything the previous case changed: the port, the abort flags, remembered
        // answers, asked questions and the frame count.
        ctx.rs.RSdone();
        ctx.link.aborted = ctx.link.stoppedByOperator = false;
        ctx.session.answerMemory = {};
        w.ui.questions.clear();
        device.frames = 0;
        Open(kClassicKind);
        w.ui.answers = {Reply::No};
        // With 3 failures, 3 + 12 = 15 silent frames are followed by the '+' on the fourth
        // attempt, 16 frames in all. With 4 failures, 4 + 12 = 16 silent frames trigger the
        // question and the '+' is never sent.
        device.replies.assign(static_cast<size_t>(c.failures + 12), Bytes{});
        device.replies.push_back({'+'});
        EXPECT_EQ(SendChecked(ctx, {0x11}), !c.asked);
        EXPECT_EQ(w.ui.questions.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(device.frames, c.failures + 12 + (c.asked ? 0 : 1));
    }
}

TEST_F(CheckedCommand, UnattendedRunsAnswerNoWithoutAsking) {
    Open(kClassicKind);
    ctx.session.unattended = true;
    // The script is empty, so every attempt fails and the unattended No ends the command.
    EXPECT_FALSE(SendChecked(ctx, {0x11}));
    EXPECT_TRUE(w.ui.questions.empty());
    EXPECT_TRUE(ctx.link.aborted && ctx.link.stoppedByOperator);
}

TEST(ProgrammingSim, RetriesAfterGarbageAndADroppedReply) {
    struct Case {
        const char* what;
        ds::Faults faults;
    };
    // Inserts the bytes 0x13 0x7E with a period of 7. The other case drops the replies numbered
    // 20, 55 and 56.
    ds::Faults garbage;
    garbage.garbage = {0x13, 0x7E};
    garbage.garbageEvery = 7;
    ds::Faults dropped;
    dropped.dropReplies = {20, 55, 56};
    const Case cases[] = {{"garbage", garbage}, {"dropped replies", dropped}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimBench b;
        b.Load(kClassicKind, 5, SimBench::MakeImage(kClassicKind));
        ds::DeviceProfile p = SimBench::Profile(kClassicKind);
        ASSERT_TRUE(b.Start(p));
        ASSERT_TRUE(b.Identify());
        // Faults are installed only after identification, so they hit the programming pass alone.
        // More than one sync shows that the pass recovered by resynchronising.
        b.dev->model().faults() = c.faults;
        EXPECT_EQ(ProgramPass(b.ctx), PassResult::Programmed);
        EXPECT_TRUE(b.MemoryHoldsImage(kClassicKind));
        EXPECT_FALSE(b.ctx.link.aborted);
        EXPECT_TRUE(b.w.ui.questions.empty());
        EXPECT_GT(b.dev->model().counters().syncs, 1u);  // the retries resynchronised
    }
}

TEST(ProgrammingSim, BlankCheckFailureEndsThePassWithoutWriting) {
    SimBench b;
    b.Load(1, 5, SimBench::MakeImage(1));
    ASSERT_TRUE(b.Start(SimBench::Profile(1)));
    ASSERT_TRUE(b.Identify());
    // A cell that stays programmed through the erase.
    b.dev->model().setLogSink([&](const std::string& l) {
        // rfind with position 0 acts as a starts-with test. On each erase, cell 300 is forced to
        // 0x00 so that the blank check fails.
        if (l.rfind("ERASE", 0) == 0) b.dev->model().memory()[300] = 0x00;
    });
    EXPECT_EQ(ProgramPass(b.ctx), PassResult::Failed);
    EXPECT_TRUE(b.Logged("BLANK -"));
    EXPECT_TRUE(b.LogLines("WRITE").empty());
    EXPECT_FALSE(b.ctx.link.aborted);
}

TEST(ProgrammingSim, StartAtWriteTypesSkipEraseAndVerify) {
    // Type 29 starts at the write, writes erased blocks too and is not verified.
    SimBench b;
    // Block 5 is erased in the file image, yet type 29 still writes all 256 blocks.
    b.Load(kClassicKind, 29, SimBench::MakeImage(kClassicKind, 1, {5}));
    ASSERT_TRUE(b.Start(SimBench::Profile(kClassicKind, 29)));
    ASSERT_TRUE(b.Identify());
    // Reading the chip ID already logged CHECK lines, so the count is taken here and compared
    // after the pass.
    const size_t checksBefore = b.LogLines("CHECK").size();  // the chip ID is a check of block 255
    EXPECT_EQ(ProgramPass(b.ctx), PassResult::Programmed);
    EXPECT_TRUE(b.LogLines("ERASE").empty());
    EXPECT_EQ(b.LogLines("CHECK").size(), checksBefore);
    EXPECT_EQ(b.LogLines("WRITE").size(), 256u);
    EXPECT_TRUE(b.w.ui.sawLine("Writing to memory"));
}

TEST(ProgrammingSim, RunCommandDisarmsTheKeepAlive) {
    SimBench b;
    b.Load(kClassicKind, 5, SimBench::MakeImage(kClassicKind));
    ASSERT_TRUE(b.Start(SimBench::Profile(kClassicKind)));
    ASSERT_TRUE(SyncSession(b.ctx));
    // A nonzero idle count is set so the test can see RunCommand reset it to zero.
    b.ctx.link.idleTicks = 8;
    RunCommand(b.ctx);
    EXPECT_EQ(b.ctx.link.idleTicks, 0);
    EXPECT_TRUE(b.Logged("RUN"));
    EXPECT_FALSE(b.ctx.link.aborted);
}

}  // namespace
}  // namespace isp
