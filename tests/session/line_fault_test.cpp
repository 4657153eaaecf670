// Line faults during the programming passes, where an unattended run has no Stop.
#include <gtest/gtest.h>

#include <functional>

#include "session_world.h"

namespace isp::test {
namespace {

// The device falls silent at the blank check while the line keeps delivering noise (a floating
// pair, a chattering adapter). Only progress signs keep the blank check waiting, so the pass fails
// after the gap between signs and the unattended run ends with 4 long before the noise stops.
TEST(LineFault, NoiseDoesNotKeepTheBlankCheckWaiting) {
    SessionWorld w;
    auto& dev = w.attach(Family1Device(w.settings));
    constexpr double kNoiseSeconds = 1000;
    double noiseUntil = 0;
    std::function<void()> noise = [&] {
        if (w.seconds() >= noiseUntil) return;
        dev.line().deviceSend(Bytes{0x13}, dev.line().hostBaud);
        w.loop.after(20'000, noise);
    };
    dev.model().setLogSink([&](const std::string& line) {
        if (noiseUntil == 0 && line.rfind("BLANK", 0) == 0) {
            dev.model().faults().silent = true;
            noiseUntil = w.seconds() + kNoiseSeconds;
            w.loop.after(20'000, noise);
        }
    });
    const double start = w.seconds();
    w.program();
    ASSERT_GT(noiseUntil, 0) << w.panel();
    EXPECT_EQ(w.exitCode(), 4u) << w.panel();
    EXPECT_LT(w.seconds() - start, kNoiseSeconds / 4);
    EXPECT_EQ(dev.model().counters().blockWrites, 0u);
}

}  // namespace
}  // namespace isp::test
