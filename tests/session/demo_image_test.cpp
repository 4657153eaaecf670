// Demo images of the package tool, programmed as they come (no table added afterwards): an image
// of a layout that compares against a stored check-value table carries the values the device
// computes, so the verify passes and a second run finds the device the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/isp_module/chip_table.h"
#include "session_world.h"

namespace isp::test {
namespace {

TEST(DemoImage, StoredTableKindVerifiesAndComparesTheSame) {
    for (int kind : {1, 18}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        SessionWorld w({FilePackage{.kind = KindNumber(kind)}});
        // Replace the program file with one whose package is the demo image unchanged.
        pack::DemoImage d;
        d.type = FilePackage{}.type;
        d.version = FilePackage{}.version;
        d.kind = KindNumber(kind);
        d.fill = pack::Fill::Random;
        d.seed = 7;
        pack::Bytes image, file;
        std::string error;
        ASSERT_TRUE(pack::BuildDemoImage(d, image, error)) << error;
        ASSERT_TRUE(pack::BuildProgramFile(pack::Bytes(4096, 0x5A), {image}, file, error)) << error;
        ASSERT_TRUE(pack::WriteWholeFile(w.programPath, file, error)) << error;

        auto& dev = w.attach(Family1Device(w.settings, kind));
        w.program();
        EXPECT_EQ(w.exitCode(), 6u) << w.panel();
        const ChipRow* row = ChipRowByNumber(kind);
        ASSERT_NE(row, nullptr);
        const size_t from = static_cast<size_t>(row->firstBlock) * kBlockSize;
        const size_t to = static_cast<size_t>(row->blocks) * kBlockSize;
        const auto& mem = dev.model().memory();
        ASSERT_GE(mem.size(), to);
        EXPECT_TRUE(std::equal(image.begin() + static_cast<long>(from),
                               image.begin() + static_cast<long>(to),
                               mem.begin() + static_cast<long>(from)));

        const auto writes = dev.model().counters().blockWrites;
        w.program();
        EXPECT_EQ(w.exitCode(), 5u) << "found the same\n" << w.panel();
        EXPECT_EQ(dev.model().counters().blockWrites, writes);
    }
}

// Every layout with a stored table: the demo image's table holds what the simulated device
// answers, as the simulator's own table writer computes it from the same bytes.
TEST(DemoImage, StoredTablesAgreeWithTheDeviceInEveryLayout) {
    for (const ChipRow& row : ChipRows()) {
        if (row.expected != Expected::Stored && row.expected != Expected::Split) continue;
        SCOPED_TRACE("kind " + std::to_string(row.kind));
        pack::DemoImage d;
        d.type = 1;
        d.kind = KindNumber(row.kind);
        d.fill = pack::Fill::Random;
        pack::Bytes image;
        std::string error;
        ASSERT_TRUE(pack::BuildDemoImage(d, image, error)) << error;
        const devsim::ChipKindInfo* k = devsim::chipKind(row.kind);
        ASSERT_NE(k, nullptr);
        pack::Bytes device = image;
        devsim::fillStoredTables(device, *k);
        EXPECT_TRUE(image == device);
    }
}

}  // namespace
}  // namespace isp::test
