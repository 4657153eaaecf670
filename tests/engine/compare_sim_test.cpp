// The comparison pass against the device simulator, in virtual time.
#include <gtest/gtest.h>

#include "engine/compare/compare.h"
#include "sim_bench.h"

namespace isp {
namespace {

using test::SimBench;
namespace ds = isp::devsim;

// A bench whose device already holds `deviceImage`, host image `hostImage`.
struct CompareBench : SimBench {
    // Loads the host image, starts the simulator with the device holding deviceImage instead of
    // the profile's own image, then syncs; a failed start skips the sync and returns false.
    bool Begin(int kind, uint16_t type, const std::vector<uint8_t>& hostImage,
               const std::vector<uint8_t>& deviceImage) {
        Load(kind, type, hostImage);
        ds::DeviceProfile p = Profile(kind, type);
        p.image = deviceImage;
        return Start(p) && SyncSession(ctx);
    }
    // Block numbers in the order the device was asked for them, repeats included, read from the
    // simulator's CHECK log lines.
    std::vector<uint32_t> CheckedBlocks() {
        std::vector<uint32_t> out;
        for (const auto& l : LogLines("CHECK")) out.push_back(CheckBlock(l));
        return out;
    }
};

// Kind 18 starts comparing at block 20, so spoiling blocks 0 to 19 on the device leaves the pass
// equal; it then runs through block 63.
TEST(CompareSim, LayoutWithFirstBlock20NeverAsksForBlocksBelow) {
    CompareBench b;
    std::vector<uint8_t> img = SimBench::MakeImage(18);
    std::vector<uint8_t> dev = img;
    // 20 x 128 = 2560 bytes, every one changed by the XOR.
    for (size_t i = 0; i < 20 * 128; ++i) dev[i] ^= 0x5A;  // differs only below block 20
    ASSERT_TRUE(b.Begin(18, 5, img, dev));
    EXPECT_TRUE(Compare_uP(b.ctx, "Comparing", false));
    const auto blocks = b.CheckedBlocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front(), 20u);
    EXPECT_EQ(blocks.back(), 63u);
}

// Kind 9's compare pass asks with letter L below block 1984, steps over 1984 to 2015, resumes at
// 2016 with letter C and ends at 5603.
TEST(CompareSim, Layout725320SkipsBlocks1984To2015AndSwitchesLetters) {
    CompareBench b;
    const auto img = SimBench::MakeImage(9);
    ASSERT_TRUE(b.Begin(9, 5, img, img));
    EXPECT_TRUE(Compare_uP(b.ctx, "Comparing", false));
    const auto checks = b.LogLines("CHECK");
    std::string firstC;
    for (const auto& l : checks) {
        const uint32_t block = SimBench::CheckBlock(l);
        EXPECT_FALSE(block >= 1984 && block < 2016) << l;
        EXPECT_EQ(l.substr(0, 7), block < 1984 ? "CHECK L" : "CHECK C") << l;
        // rfind at position 0 is a prefix test; only the first C line is kept.
        if (firstC.empty() && l.rfind("CHECK C", 0) == 0) firstC = l;
    }
    EXPECT_EQ(SimBench::CheckBlock(firstC), 2016u);
    EXPECT_EQ(SimBench::CheckBlock(checks.back()), 5603u);
}

// Kind 16 compares through block 9499 but verifies through 9599; both passes see equal images, so
// only the last block asked differs between them.
TEST(CompareSim, Layout1266868ComparesFewerBlocksThanItVerifies) {
    for (bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verify" : "compare");
        CompareBench b;
        const auto img = SimBench::MakeImage(16);
        ASSERT_TRUE(b.Begin(16, 5, img, img));
        EXPECT_TRUE(Compare_uP(b.ctx, verify ? "Verifying" : "Comparing", verify));
        EXPECT_EQ(b.CheckedBlocks().back(), verify ? 9599u : 9499u);
    }
}

// Byte 5 of block 127 differs. Types 6 and 57 find the images equal in the compare pass and
// different in the verify pass; type 5 finds them different in both. A difference ends the pass
// without aborting the link.
TEST(CompareSim, TypesWithAPatchedBlock127DifferThereOnlyInTheVerifyPass) {
    for (uint16_t type : {uint16_t{6}, uint16_t{57}, uint16_t{5}}) {
        for (bool verify : {false, true}) {
            SCOPED_TRACE("type " + std::to_string(type) + (verify ? " verify" : " compare"));
            CompareBench b;
            const auto img = SimBench::MakeImage(1);
            auto dev = img;
            dev[127 * 128 + 5] ^= 0xFF;
            ASSERT_TRUE(b.Begin(1, type, img, dev));
            const bool same = Compare_uP(b.ctx, "Comparing", verify);
            EXPECT_EQ(same, !verify && type != 5);
            EXPECT_FALSE(b.ctx.link.aborted);
        }
    }
}

// Block 5 differs in its first byte until the log sink sees block 5 asked and restores it, so the
// first check disagrees, the second agrees, and the pass goes on to block 223, the last one for
// kind 1.
TEST(CompareSim, AWrongAnswerOnceIsAskedAgainAndPasses) {
    CompareBench b;
    const auto img = SimBench::MakeImage(1);
    auto dev = img;
    dev[5 * 128] ^= 0x01;
    ASSERT_TRUE(b.Begin(1, 5, img, dev));
    // The device answers block 5 from the wrong byte once, then from the right one.
    b.dev->model().setLogSink([&](const std::string& l) {
        if (l.rfind("CHECK", 0) == 0 && SimBench::CheckBlock(l) == 5)
            b.dev->model().memory()[5 * 128] = img[5 * 128];
    });
    EXPECT_TRUE(Compare_uP(b.ctx, "Comparing", false));
    const auto blocks = b.CheckedBlocks();
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), 5u), 2);
    EXPECT_EQ(blocks.back(), 223u);
}

// Bit 6 of byte 641 stays wrong, so block 5 is asked three times, the pass fails there without
// moving on, and the link stays up, for kind 1 and the classic kind alike.
TEST(CompareSim, ThreeMismatchesInARowEndThePass) {
    for (int kind : {1, kClassicKind}) {
        SCOPED_TRACE(kind);
        CompareBench b;
        const auto img = SimBench::MakeImage(kind);
        auto dev = img;
        dev[5 * 128 + 1] ^= 0x40;
        ASSERT_TRUE(b.Begin(kind, 5, img, dev));
        EXPECT_FALSE(Compare_uP(b.ctx, "Verifying", true));
        const auto blocks = b.CheckedBlocks();
        EXPECT_EQ(std::count(blocks.begin(), blocks.end(), 5u), 3);
        EXPECT_EQ(blocks.back(), 5u);
        EXPECT_FALSE(b.ctx.link.aborted);
    }
}

// With garbage replies switched on, the pass still finds the images equal, the device's sync
// counter rises, and the single Comparing line shows the pass never restarted.
TEST(CompareSim, AnInvalidReplyIsRetriedAfterADrainAndResync) {
    CompareBench b;
    const auto img = SimBench::MakeImage(kClassicKind);
    ASSERT_TRUE(b.Begin(kClassicKind, 5, img, img));
    ds::Faults f;
    f.garbage = {0x00, 0x11};  // a short-check reply with broken complements
    f.garbageEvery = 40;
    b.dev->model().faults() = f;
    const uint64_t syncsBefore = b.dev->model().counters().syncs;
    EXPECT_TRUE(Compare_uP(b.ctx, "Comparing", false));
    EXPECT_GT(b.dev->model().counters().syncs, syncsBefore);
    EXPECT_EQ(b.w.ui.countLines("Comparing"), 1);
}

// Noise that arrives just before a block's reply pushes the reply bytes along the stream. Layouts
// whose reply carries no complement still take the first four bytes as a valid answer that
// differs; the block is asked again only after the line is drained, so the pass finds the device
// the same instead of failing on a stream that stays out of step.
TEST(CompareSim, NoiseBeforeABlockReplyDoesNotMakeTheDeviceDiffer) {
    struct Case {
        const char* layout;
        int kind;
    };
    const Case cases[] = {{"stored table", 1}, {"computed", 17}, {"short check", kClassicKind}};
    for (const Case& c : cases) {
        for (bool verify : {false, true}) {
            SCOPED_TRACE(std::string(c.layout) + (verify ? " verify" : " compare"));
            CompareBench b;
            const auto img = SimBench::MakeImage(c.kind);
            ASSERT_TRUE(b.Begin(c.kind, 5, img, img));
            int injected = 0;
            b.dev->model().setLogSink([&](const std::string& l) {
                // Post-increment: every check of block 7 is counted, but the noise goes out only
                // on the first, so a count of 2 means block 7 was asked exactly once more.
                if (l.rfind("CHECK", 0) == 0 && SimBench::CheckBlock(l) == 7 && injected++ == 0)
                    b.dev->line().deviceSend(Bytes{0x13, 0x7E}, 115200);
            });
            EXPECT_TRUE(Compare_uP(b.ctx, verify ? "Verifying" : "Comparing", verify));
            EXPECT_EQ(injected, 2) << "block 7 is asked once more";
            EXPECT_FALSE(b.ctx.link.aborted);
            EXPECT_EQ(b.w.ui.countLines(verify ? "Verifying" : "Comparing"), 1) << "no restart";
        }
    }
}

// Kind 1 sends no time budget before the pass, so a silent device affects only the block checks
// and the resyncs.
TEST(CompareSim, FiveSilentTriesRestartThePassFromItsStatusLine) {
    // The device is silent from the start; the sixth block check turns it back on, after five
    // silent tries, so the pass restarts once and then succeeds, hence two Comparing lines.
    CompareBench b;
    const auto img = SimBench::MakeImage(1);
    ASSERT_TRUE(b.Begin(1, 5, img, img));
    int checks = 0;
    b.dev->model().faults().silent = true;
    b.dev->model().setLogSink([&](const std::string& l) {
        if (l.rfind("CHECK", 0) == 0 && ++checks == 6) b.dev->model().faults().silent = false;
    });
    EXPECT_TRUE(Compare_uP(b.ctx, "Comparing", false));
    EXPECT_EQ(b.w.ui.countLines("Comparing"), 2);
    EXPECT_FALSE(b.ctx.link.aborted);
}

// A device that never answers: the first run plus three restarts give four Verifying lines of five
// checks each, 4 x 5 = 20, and the link ends aborted but not stopped by the operator.
TEST(CompareSim, ADeadDeviceEndsThePassAfterThreeRestarts) {
    CompareBench b;
    const auto img = SimBench::MakeImage(1);
    ASSERT_TRUE(b.Begin(1, 5, img, img));
    b.dev->model().faults().silent = true;
    EXPECT_FALSE(Compare_uP(b.ctx, "Verifying", true));
    EXPECT_TRUE(b.ctx.link.aborted);
    EXPECT_FALSE(b.ctx.link.stoppedByOperator);
    EXPECT_EQ(b.w.ui.countLines("Verifying"), 4);
    EXPECT_EQ(b.CheckedBlocks().size(), 4u * 5u);
}

// The log sink performs a Stop while block 10 is being asked, countdown disarmed and both flags
// set, so block 10 is the last one asked and the pass fails.
TEST(CompareSim, StopEndsThePassAtOnce) {
    CompareBench b;
    const auto img = SimBench::MakeImage(1);
    ASSERT_TRUE(b.Begin(1, 5, img, img));
    b.dev->model().setLogSink([&](const std::string& l) {
        if (l.rfind("CHECK", 0) == 0 && SimBench::CheckBlock(l) == 10) {
            b.ctx.link.countdown = 0;
            b.ctx.link.aborted = b.ctx.link.stoppedByOperator = true;
        }
    });
    EXPECT_FALSE(Compare_uP(b.ctx, "Comparing", false));
    EXPECT_EQ(b.CheckedBlocks().back(), 10u);
}

}  // namespace
}  // namespace isp
