// A session spends no time the protocol does not prescribe: the line end after the ready text
// costs no failed sync attempt, and a clean answer that differs is asked again without draining
// the line first. The recovery from noise stays (sync_noise_test, line_fault_test).
#include <gtest/gtest.h>

#include <vector>

#include "session_world.h"

namespace isp::test {
namespace {

struct Logged {
    double seconds;
    std::string line;
};

std::vector<Logged> RunLogged(SessionWorld& w, devsim::SimDevice& dev) {
    std::vector<Logged> log;
    dev.model().setLogSink([&](const std::string& l) { log.push_back({w.seconds(), l}); });
    w.program();
    return log;
}

bool Starts(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

TEST(UnprescribedWaits, LineEndAfterTheReadyTextCostsNoSyncAttempt) {
    SessionWorld w;
    devsim::DeviceProfile p = Family1Device(w.settings);
    ASSERT_EQ(p.readySuffix, "\r\n");  // the device ends its ready text with a line end
    auto& dev = w.attach(p);
    const std::vector<Logged> log = RunLogged(w, dev);
    ASSERT_EQ(w.exitCode() & 0xFF, 6u) << w.panel();
    int syncsBeforeIdentification = 0;
    for (const Logged& l : log) {
        if (Starts(l.line, "IDENT")) break;
        if (Starts(l.line, "SYNC")) ++syncsBeforeIdentification;
    }
    EXPECT_EQ(syncsBeforeIdentification, 1) << "the first sync attempt must succeed";
}

TEST(UnprescribedWaits, DifferingBlockIsAskedAgainAtOnce) {
    SessionWorld w;
    auto& dev = w.attach(Family1Device(w.settings));  // erased: every block differs
    const std::vector<Logged> log = RunLogged(w, dev);
    ASSERT_EQ(w.exitCode() & 0xFF, 6u) << w.panel();
    std::vector<double> checks;
    for (const Logged& l : log) {
        if (Starts(l.line, "ERASE")) break;
        if (Starts(l.line, "CHECK")) checks.push_back(l.seconds);
    }
    ASSERT_EQ(checks.size(), 3u) << "three differing answers make the device differ";
    for (size_t i = 1; i < checks.size(); ++i)
        // The question and the answer on the wire, the device's own answer time (about 6.4 ms
        // together here) and two byte times of quiet after the answer: no drain, no 5 ms floor.
        EXPECT_LT(checks[i] - checks[i - 1], 0.008) << "no drain before question " << i + 1;
}

}  // namespace
}  // namespace isp::test
