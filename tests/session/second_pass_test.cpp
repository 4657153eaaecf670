// The second pass: a device that finishes its programming by itself, and the session's wait for
// its sign.
#include <gtest/gtest.h>

#include <optional>

#include "engine/entry/entry.h"
#include "engine/session.h"
#include "session_world.h"

namespace isp::test {
namespace {

// Family 29 finishes its programming after the restart and then says "?" at 19200 bd. The
// simulated device does that when it is "powered on" by the host opening its port.
devsim::DeviceProfile SelfFinishingDevice(const Settings& s, bool comesBack) {
    devsim::DeviceProfile p = Family29Device(s);
    p.powerCycle = comesBack;
    p.powerCycleDelayMs = 3000;
    return p;
}

// The wait listens at the type's rate for its sign: "?" leads through the ready stage to a
// comparison that finds the program written, and the run ends updated; without the sign the wait
// ends at the type's limit (45 s) after the 2.7 s pause, with the code the programming left.
TEST(SecondPass, SelfFinishingDeviceIsAwaitedWithinItsLimit) {
    struct Case {
        const char* name;
        bool comesBack;
        uint32_t exitCode;
        uint32_t runs;
    };
    const Case cases[] = {{"comes back with ?", true, 6, 2}, {"stays silent", false, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionWorld w({FilePackage{.type = 29}});
        auto& dev = w.attach(SelfFinishingDevice(w.settings, c.comesBack));
        std::optional<double> firstRun;
        bool readyAgain = false;
        dev.model().setLogSink([&](const std::string& line) {
            if (!firstRun && line == "RUN") firstRun = w.seconds();
            if (firstRun && line.rfind("READY", 0) == 0) readyAgain = true;
        });
        w.program();
        EXPECT_EQ(w.exitCode(), c.exitCode) << w.panel();
        EXPECT_TRUE(w.ui.sawLine("Waiting for end of programming"));
        EXPECT_EQ(dev.model().counters().runs, c.runs);
        EXPECT_EQ(dev.model().counters().erases, 0u);
        EXPECT_EQ(readyAgain, c.comesBack);
        EXPECT_EQ(w.ui.sawLine("program successfully updated"), c.comesBack);
        EXPECT_EQ(w.ctx->session.autoFinished, c.comesBack);
        ASSERT_TRUE(firstRun.has_value());
        if (!c.comesBack) {
            EXPECT_NEAR(w.seconds() - *firstRun, 2.7 + 45.0, 0.5);
        }
    }
}

// A device that shows its end by bringing its port back: four polls with the port listed, then six
// opens in a row; a port that never comes back ends the wait at the limit instead of polling on.
TEST(SecondPass, PortThatComesBackIsPolledWithinTheLimit) {
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "port back" : "port gone");
        SessionWorld w;
        if (present) w.attach(Family1Device(w.settings));
        w.ctx->session.deviceType = 116;
        const double start = w.seconds();
        EXPECT_EQ(SecondPassWait(*w.ctx), present);
        EXPECT_EQ(w.ctx->link.aborted, !present);
        EXPECT_NEAR(w.seconds() - start, present ? 9 * 0.25 : 75.0, 0.3);
        EXPECT_EQ(w.ui.sawLine("ok"), present);
    }
}

}  // namespace
}  // namespace isp::test
