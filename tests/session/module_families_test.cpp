// The module families against the device simulator, one row per family: its entry procedure
// brings the device into ISP mode and the session programs it; a silent device ends with 3.
#include <gtest/gtest.h>

#include <functional>

#include "families/access_constants.h"
#include "session_world.h"

namespace isp::test {
namespace {

using Profile = devsim::DeviceProfile;

Profile StartText(const Settings& s, uint16_t type, uint32_t baud, char parity, uint16_t word) {
    Profile p = OlderModule(type);
    p.startText.text = AccessBytes(s, access::Entry(type));
    p.startText.baud = baud;
    p.startText.parity = parity;
    p.startText.word = word;
    p.waitBaud = baud;
    return p;
}

Profile FixedWord(const Settings& s, uint16_t type) {
    Profile p = OlderModule(type);
    p.fixedWordText = AccessBytes(s, access::Entry(type));
    p.waitBaud = 57600;
    return p;
}

// A module string at `baud`, then the handshake at 115200 (or "?" at `baud` without it).
Profile ModuleString(const Settings& s, uint16_t type, uint32_t baud, bool handshake) {
    Profile p = OlderModule(type);
    p.moduleString.text = AccessBytes(s, access::Entry(type));
    p.moduleString.baud = baud;
    p.moduleString.handshake = handshake;
    if (handshake) p.handshake.baud = 115200;
    p.waitBaud = handshake ? 115200 : baud;
    return p;
}

Profile Panel(const Settings& s, uint16_t type) {
    Profile p = OlderModule(type);
    p.panel.enabled = true;
    p.panel.key = s.secureFrameKey;
    p.handshake.baud = 115200;
    p.waitBaud = 115200;
    return p;
}

// The device finishes by itself and says "rdy"; then it takes its handshake entry again.
Profile WithRdy(Profile p) {
    p.secondPass.sign = devsim::FinishSign::Rdy;
    p.secondPass.finishMs = 4000;
    return p;
}

struct FamilyCase {
    uint16_t type;
    std::function<Profile(const Settings&)> device;
    const char* readyLine;  // the ready stage's result
};

TEST(ModuleFamilies, EachEntersItsIspModeAndIsProgrammed) {
    const FamilyCase cases[] = {
        {14, [](const Settings& s) { return ReceiverCard(s, 14, 3, 57600); }, "ok #3"},
        {16, [](const Settings& s) { return ReceiverCard(s, 16, 0, 28800); }, "ok #0"},
        {59, [](const Settings& s) { return ReceiverCard(s, 59, 15, 115200); }, "ok"},
        {17, [](const Settings& s) { return FixedWord(s, 17); }, "ok"},
        {21, [](const Settings& s) { return StartText(s, 21, 4800, 'E', 0xFFD9); }, "ok"},
        {35, [](const Settings& s) { return StartText(s, 35, 115200, 'N', 0xFFEC); }, "ok"},
        {65, [](const Settings& s) { return StartText(s, 65, 19200, 'N', 0xFFB2); }, "ok"},
        {63, [](const Settings& s) { return ModuleString(s, 63, 115200, false); }, "ok"},
        {137, [](const Settings& s) { return ModuleString(s, 137, 19200, true); }, "ok"},
        {26, [](const Settings& s) { return WithRdy(ModuleString(s, 26, 115200, true)); }, "ok"},
        {157, [](const Settings& s) { return WithRdy(ModuleString(s, 157, 38400, true)); }, "ok"},
        {146, [](const Settings& s) { return WithRdy(Panel(s, 146)); }, "ok"},
    };
    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.type);
        SessionWorld w({FilePackage{.type = c.type}});
        auto& dev = w.attach(c.device(w.settings));
        std::string devlog;
        dev.model().setLogSink([&](const std::string& l) { devlog += l + "\n"; });
        w.program();
        EXPECT_EQ(w.exitCode() & 0xFF, 6u) << w.panel() << devlog;
        EXPECT_GT(dev.model().counters().blockWrites, 0u);
        EXPECT_TRUE(w.ui.sawLine(c.readyLine));
        // The devices that finish by themselves were waited for and entered again.
        if (dev.model().profile().secondPass.sign == devsim::FinishSign::Rdy) {
            EXPECT_EQ(dev.model().counters().finishSigns, 1u);
            EXPECT_GE(dev.model().counters().handshakes, 2u) << devlog;
            EXPECT_TRUE(w.ui.sawLine("Waiting for end of programming"));
        }
    }
}

TEST(ModuleFamilies, SilentDeviceOrStopEndsTheEntryWithThree) {
    for (const bool stop : {false, true}) {
        for (uint16_t type : std::initializer_list<uint16_t>{1, 14, 17, 21, 26, 51, 63, 146}) {
            SCOPED_TRACE(std::to_string(type) + (stop ? " stopped" : " silent"));
            SessionWorld w({FilePackage{.type = type}});
            Profile p = OlderModule(type);
            p.faults.silent = true;
            w.attach(p);
            if (stop) w.stopAfter(500);
            w.program();
            EXPECT_EQ(w.exitCode() & 0xFF, 3u) << w.panel();
            EXPECT_EQ(w.ctx->link.stoppedByOperator, stop);
            // The virtual clock starts at 1 s: a stop half a second in ends the session within a
            // wait step (as for the standard entry, type 1); a silent device within the entry's
            // limits.
            EXPECT_LT(w.seconds(), stop ? 1.65 : 241.0);
        }
    }
}

}  // namespace
}  // namespace isp::test
