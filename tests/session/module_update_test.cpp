// The ISP module updated first: a type-40 device whose ISP module is older than 1.09 gets the
// built-in module image, then the session restarts and compares the device's own program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "families/access_constants.h"
#include "session_world.h"

namespace isp::test {
namespace {

// A type-40 device (classic kind) with an ISP module 1.06 that takes an image of itself into its
// own area; its program area holds `program`. It is entered by the cycling entry's first try at
// 19200 bd, and it prompts there after a power-on (the restart after the module image).
devsim::DeviceProfile OldModuleDevice(const Settings& s, const Bytes& program) {
    devsim::DeviceProfile p = devsim::DeviceProfile::standardEntry(
        devsim::kClassicKind, kIspModType, 19200, AccessBytes(s, access::Entry(kIspModType)));
    p.entryWord = 0x9832;
    p.waitBaud = 19200;
    p.powerCycle = true;
    p.moduleVersion = "1.06";
    p.image = program;
    // The module knows its own image by the name in its identification block.
    const std::string plain = IspModPlainImage();
    const size_t nameAt = devsim::chipKind(devsim::kClassicKind)->identOffset + 20;
    std::string name = plain.substr(nameAt, 32);
    name.erase(name.find_last_not_of(' ') + 1);
    p.moduleImageName = name;
    return p;
}

// The device already holds the file's program: the module image is written, the module reports
// 1.09 after the restart, and the device's program compares "the same" (5), not written again.
TEST(ModuleUpdate, DeviceThatHoldsTheProgramEndsTheSameAfterTheModuleImage) {
    SessionWorld w({FilePackage{.type = kIspModType, .kind = ChipKind::Classic}});
    const Bytes& program = w.images[0];
    auto& dev = w.attach(OldModuleDevice(w.settings, program));
    w.program();
    EXPECT_EQ(w.exitCode() & 0xFF, 5u) << w.panel();

    const std::string plain = IspModPlainImage();
    const std::vector<uint8_t>& area = dev.model().moduleArea();
    ASSERT_GE(area.size(), plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), area.begin(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
        << "the module area holds the new module image";
    const std::vector<uint8_t>& mem = dev.model().memory();
    ASSERT_GE(mem.size(), program.size());
    EXPECT_TRUE(std::equal(program.begin(), program.end(), mem.begin())) << "the program area is untouched";
    // Nothing is erased or written after the module took its image.
    const std::vector<std::string>& log = dev.model().log();
    const auto taken = std::find(log.begin(), log.end(), "MODULE-IMAGE 1.09");
    ASSERT_NE(taken, log.end());
    EXPECT_EQ(std::count_if(taken, log.end(),
                            [](const std::string& l) { return l.rfind("ERASE", 0) == 0 || l.rfind("WRITE", 0) == 0; }),
              0);
    EXPECT_EQ(dev.model().profile().moduleVersion, "1.09");
    const auto lines = w.ui.lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("ISP module version", 0) == 0 &&
                                                                 l.find("1.09") != std::string::npos; }),
              lines.end())
        << w.panel();
}

}  // namespace
}  // namespace isp::test
