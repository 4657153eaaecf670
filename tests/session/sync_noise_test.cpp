// Noise that hits the answer to a sync: the reply that follows the noise must not be left on the
// line, where the next sync or checked command would take it as its own acknowledgement.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/isp_module/chip_table.h"
#include "session_world.h"

namespace isp::test {
namespace {

// One noise byte ahead of every n-th reply, short periods, so that the answers to syncs and to
// checked commands are hit alike. Each run ends with a programmed device that holds the image.
TEST(SyncNoise, NoisyReplyLeavesNoAcknowledgementBehind) {
    struct Layout {
        const char* name;
        int hostKind, deviceKind;
    };
    const Layout layouts[] = {{"computed (kind 17)", 17, 17},
                              {"stored table (kind 1)", 1, 1},
                              {"short check (classic)", kClassicKind, devsim::kClassicKind}};
    for (const Layout& l : layouts) {
        for (uint32_t every : {3u, 4u}) {
            SCOPED_TRACE(std::string(l.name) + ", noise before every " + std::to_string(every) +
                         ". reply");
            SessionWorld w({FilePackage{.kind = KindNumber(l.hostKind)}});
            auto p = Family1Device(w.settings, l.deviceKind);
            p.faults.garbage = {0xA5};
            p.faults.garbageEvery = every;
            // The short-check kinds give a checked erase 1200 ms, of which the wait uses 1000;
            // the device's erase must answer inside it.
            p.eraseMs = 800;
            auto& dev = w.attach(p);
            w.program();
            EXPECT_EQ(w.exitCode(), 6u) << w.panel();
            const ChipRow* row = ChipRowByNumber(l.hostKind);
            ASSERT_NE(row, nullptr);
            const size_t from = static_cast<size_t>(row->firstBlock) * kBlockSize;
            const size_t to = static_cast<size_t>(row->blocks) * kBlockSize;
            const auto& mem = dev.model().memory();
            ASSERT_GE(mem.size(), to);
            ASSERT_GE(w.images[0].size(), to);
            EXPECT_TRUE(std::equal(w.images[0].begin() + static_cast<long>(from),
                                   w.images[0].begin() + static_cast<long>(to),
                                   mem.begin() + static_cast<long>(from)))
                << "device memory differs from the image";
        }
    }
}

}  // namespace
}  // namespace isp::test
