// The device needs time to settle at its new rate after it confirms a speed change and loses what
// the host sends before then; the host's 200 ms drain after reopening covers that. A host that
// cuts the drain short talks into the switch: the device counts the lost bytes.
#include <gtest/gtest.h>

#include "families/access_constants.h"
#include "families/link_families.h"
#include "session_world.h"

namespace isp {
namespace {

using namespace test;
using Profile = devsim::DeviceProfile;

struct SwitchCase {
    const char* what;
    uint16_t type;
    Profile (*device)(const Settings&);
    const char* line;
};

Profile FirstChange(const Settings& s) {
    // A keypad that takes its name at 4800 bd and goes to 115200 bd right after the sync.
    Profile p = OlderModule(90);
    p.triggers.push_back({AccessBytes(s, access::Entry(uint16_t{90})), 4800, devsim::TriggerThen::Handshake, 0});
    p.handshake.baud = 4800;
    p.waitBaud = 4800;
    return p;
}

Profile SecondChange(const Settings& s) {
    // A modem-entry device that takes the speed word after the identification.
    Profile p = OlderModule(11);
    p.entryBauds = {9600};
    p.entryString = AccessBytes(s, access::Entry(uint16_t{11}));
    p.entryWord = 0xFFB2;
    p.requireWakeup = true;
    p.waitBaud = 9600;
    return p;
}

TEST(RateSwitch, HostWaitsUntilTheDeviceHearsAtItsNewRate) {
    const SwitchCase cases[] = {
        {"speed change after the sync", 90, FirstChange, "Setting up RS 115200 bps"},
        {"speed change after the identification", 11, SecondChange, "Increase RS speed"},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.what);
        SessionWorld w({FilePackage{.type = c.type}});
        Profile p = c.device(w.settings);
        p.wrapped = LinkRowOf(c.type).family == LinkFamily::Wrapped;
        auto& dev = w.attach(p);
        std::string devlog;
        dev.model().setLogSink([&](const std::string& l) { devlog += l + "\n"; });
        w.program();
        EXPECT_EQ(w.exitCode() & 0xFF, 6u) << w.panel() << devlog;
        EXPECT_TRUE(w.ui.sawLine(c.line)) << w.panel();
        EXPECT_EQ(dev.model().counters().speedChanges, 1u) << devlog;
        EXPECT_EQ(dev.model().counters().rateSwitchDrops, 0u) << devlog;
    }
}

}  // namespace
}  // namespace isp
