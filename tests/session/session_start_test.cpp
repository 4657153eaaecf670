// What a session starts with: the commands the operator keeps, and counters that belong to one
// session only.
#include <gtest/gtest.h>

#include <optional>

#include "session_world.h"

namespace isp::test {
namespace {

// Stop is usable while the session waits for the device, in unattended runs too (where the window
// is locked); the programming passes lock it in unattended runs and for types whose verify is not
// computed by the device.
TEST(SessionStart, StopUsableUntilTheProgrammingPasses) {
    struct Case {
        const char* name;
        uint16_t type;
        bool unattended;
        bool stopWhileWriting;
    };
    const Case cases[] = {
        {"unattended", 1, true, false},
        {"unattended, computed verify", 29, true, false},
        {"attended", 1, false, false},
        {"attended, computed verify", 29, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionWorld w({FilePackage{.type = c.type}});
        auto& dev = w.attach(c.type == 29 ? Family29Device(w.settings) : Family1Device(w.settings));
        // As the shell does for an unattended run.
        if (c.unattended) w.ui.setWindowEnabled(false);
        if (!c.unattended) w.ui.script({"yes"});  // "Continue ?"
        std::optional<bool> whileEntering, whileWriting;
        dev.model().setLogSink([&](const std::string& line) {
            const bool stop = w.ui.commands().allowed(Command::Stop);
            if (!whileEntering && line.rfind("ENTRY", 0) == 0) whileEntering = stop;
            if (!whileWriting && line.rfind("WRITE", 0) == 0) whileWriting = stop;
        });
        w.program(c.unattended);
        ASSERT_TRUE(whileEntering.has_value()) << w.panel();
        ASSERT_TRUE(whileWriting.has_value()) << w.panel();
        EXPECT_TRUE(*whileEntering);
        EXPECT_EQ(*whileWriting, c.stopWhileWriting);
    }
}

// An unattended run whose port is not there asks for none: it ends with 2 and the port dialog is
// never shown (a window would wait on it for ever).
TEST(SessionStart, UnattendedRunWithoutItsPortAsksNothing) {
    SessionWorld w;
    w.attach(Family1Device(w.settings));
    w.ctx->rs.PortName.clear();
    w.ui.script({"check button 1"});
    w.program(true);
    EXPECT_EQ(w.exitCode() & 0xFFu, 2u) << w.panel();
    EXPECT_TRUE(w.ui.transcript().empty()) << w.ui.transcript().front();
    EXPECT_EQ(w.ui.pendingAnswers(), 1u);
}

// An unattended run whose device never answers in power-cycle mode would wait up to the unattended
// limit; Stop, offered as the console offers SIGINT (only while the command is usable), ends the
// wait at once with 3.
TEST(SessionStart, StopEndsAnUnattendedWaitForTheDevice) {
    SessionWorld w;
    auto p = Family1Device(w.settings);
    p.faults.silent = true;
    w.attach(p);
    w.ctx->link.optRestart = true;
    w.ui.setWindowEnabled(false);
    bool stopped = false;
    w.loop.after(10ull * 1000 * 1000, [&] {
        if (w.ui.commands().allowed(Command::Stop)) {
            stopped = true;
            w.stop();
        }
    });
    const double start = w.seconds();
    w.program(true);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(w.exitCode(), 3u);
    EXPECT_TRUE(w.ctx->link.stoppedByOperator);
    EXPECT_NEAR(w.seconds() - start, 10.0, 0.5);
}

// The cap on option-register restarts counts within one session: a new session starts at 0.
TEST(SessionStart, OptionRestartCountStartsAtZero) {
    SessionWorld w;
    w.attach(Family1Device(w.settings));
    w.ctx->session.optionRestarts = 3;
    w.program();
    EXPECT_EQ(w.exitCode(), 6u) << w.panel();
    EXPECT_EQ(w.ctx->session.optionRestarts, 0u);
}

}  // namespace
}  // namespace isp::test
