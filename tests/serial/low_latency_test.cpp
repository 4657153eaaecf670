// Low latency on USB-serial adapters: the flag handling over a fake driver, and the one-time note
// through the port component.
#include <gtest/gtest.h>

#include "pty_fixture.h"

namespace isp::serialtest {
namespace {

// A driver with serial information (or without: getErr), as far as the request touches it.
struct FakeSerialInfo : SerialInfoIo {
    // A nonzero getErr makes get() fail before it reads anything, as a pseudo-terminal's driver
    // does with ENOTTY, so the request has no serial information to work with.
    int getErr = 0;
    int setErr = 0;
    bool dropsFlag = false;  // takes the call but keeps its flags
    // Handed back unchanged by latencyTimerMs. The rows use -1 where no timer is reported, 16
    // where a refusal is worth a note and 1 where it is not.
    int timerMs = -1;
    serial_struct state{};
    // Counts every set() call, failed ones included, so a test can prove that no write was tried.
    int sets = 0;
    // ASYNC_SKIP_TEST stands for an unrelated flag that both the request and the restore must
    // leave alone. The type and baud_base values are what set() compares against.
    FakeSerialInfo() {
        state.type = 4;
        state.baud_base = 3000000;
        state.flags = ASYNC_SKIP_TEST;
    }
    int get(int, serial_struct& ss) override {
        if (getErr) return getErr;
        ss = state;
        return 0;
    }
    int set(int, const serial_struct& ss) override {
        ++sets;
        if (setErr) return setErr;
        // The request has to write back the structure it read and change only the flags. Any other
        // change to type or baud_base is refused with EINVAL.
        if (ss.type != state.type || ss.baud_base != state.baud_base) return EINVAL;
        // With dropsFlag the call succeeds but nothing changes, so the request can only see the
        // refusal by reading the flags again.
        if (!dropsFlag) state.flags = ss.flags;
        return 0;
    }
    int latencyTimerMs(int) override { return timerMs; }
};

bool LowLatencyOn(const FakeSerialInfo& io) { return (io.state.flags & ASYNC_LOW_LATENCY) != 0; }

TEST(SerialLowLatency, RequestAndRestoreOverEachKindOfDriver) {
    using O = LowLatency::Outcome;
    // One driver per row: how get and set fail, whether the flag is dropped or already on, and the
    // timer. Then the expected outcome, the flag while open, and whether a note is due.
    struct Row {
        const char* what;
        int getErr, setErr;
        bool dropsFlag, onBefore;
        int timerMs;
        O outcome;
        bool onWhileOpen, note;
    };
    const Row rows[] = {
        {"pseudo-terminal", ENOTTY, 0, false, false, -1, O::NoSerialInfo, false, false},
        {"already on", 0, 0, false, true, 16, O::AlreadyOn, true, false},
        {"adapter takes it", 0, 0, false, false, 16, O::Enabled, true, false},
        {"adapter refuses, timer 16 ms", 0, EPERM, false, false, 16, O::Refused, false, true},
        {"adapter drops it, timer 16 ms", 0, 0, true, false, 16, O::Refused, false, true},
        {"adapter refuses, udev rule set the timer", 0, EPERM, false, false, 1, O::Refused, false, false},
        {"UART refuses, no timer", 0, EINVAL, false, false, -1, O::Refused, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FakeSerialInfo io;
        io.getErr = r.getErr;
        io.setErr = r.setErr;
        io.dropsFlag = r.dropsFlag;
        io.timerMs = r.timerMs;
        if (r.onBefore) io.state.flags |= ASYNC_LOW_LATENCY;
        LowLatency got = RequestLowLatency(io, 3);
        EXPECT_EQ(got.outcome, r.outcome);
        EXPECT_EQ(got.worthANote(), r.note);
        EXPECT_EQ(LowLatencyOn(io), r.onWhileOpen);
        // If the read failed or the flag was already on, the request must not write at all.
        if (r.getErr || r.onBefore) {
            EXPECT_EQ(io.sets, 0);
        }

        // Another flag changes between request and restore. The restore must keep it, so it cannot
        // write back the flags saved at open.
        io.state.flags |= ASYNC_SPD_HI;  // changed by someone else while open
        RestoreLowLatency(io, 3, got);
        EXPECT_EQ(LowLatencyOn(io), r.onBefore);  // as it was before the open
        EXPECT_TRUE(io.state.flags & ASYNC_SPD_HI);
        EXPECT_TRUE(io.state.flags & ASYNC_SKIP_TEST);
        EXPECT_EQ(io.state.baud_base, 3000000);
    }
}

TEST(SerialLowLatency, NoteIsShownOnceWhenTheSessionOpensARefusingAdapter) {
    FakeSerialInfo io;
    io.setErr = EPERM;
    io.timerMs = 16;
    PtyWorld w(&io);
    std::vector<std::string> lines;
    w.rs.onWriteError = [&](const std::string& l) { lines.push_back(l); };

    // The probe opens ports too, and none of its opens may produce the note.
    w.rs.AMinit(false);
    w.rs.CheckAvail(false);  // the port probe opens every port: no line
    EXPECT_TRUE(lines.empty());
    w.rs.PortName = "COM1";
    ASSERT_TRUE(w.rs.RSinit(1, 'N'));
    ASSERT_TRUE(w.rs.RSinit(24, 'E'));  // the next rate of the same session
    w.rs.RSdone();
    ASSERT_TRUE(w.rs.RSinit(1, 'N'));  // the next session
    // There were three opens over two sessions, yet only one line was written.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Low latency not available on " + w.dir.path() +
                            "/COM1 (latency timer 16 ms): see packaging/udev");
    // The port still works.
    w.rs.RSwrite({0x55});
    // A refused request leaves the port usable.
    EXPECT_EQ(w.pty.receive(300, 1), std::vector<uint8_t>{0x55});
}

TEST(SerialLowLatency, AdapterGetsItWhileOpenAndItsFlagsBackAtClose) {
    FakeSerialInfo io;
    PtyWorld w(&io);
    w.rs.PortName = "COM1";
    ASSERT_TRUE(w.rs.RSinit(1, 'N'));
    EXPECT_TRUE(LowLatencyOn(io));
    EXPECT_EQ(w.rs.port()->note(), "");
    ASSERT_TRUE(w.rs.RSinit(2, 'N'));  // a reopen asks again
    EXPECT_TRUE(LowLatencyOn(io));
    w.rs.RSdone();
    EXPECT_FALSE(LowLatencyOn(io));
    // Closing clears only the flag that opening set, and nothing else is left behind.
    EXPECT_EQ(io.state.flags, int(ASYNC_SKIP_TEST));
}

TEST(SerialLowLatency, RealPseudoTerminalHasNoSerialInformationAndNoNote) {
    // With no fake, the system's own driver calls run against a real pseudo-terminal.
    PtyWorld w;
    std::vector<std::string> lines;
    w.rs.onWriteError = [&](const std::string& l) { lines.push_back(l); };
    w.rs.PortName = "COM1";
    ASSERT_TRUE(w.rs.RSinit(1, 'N'));
    EXPECT_EQ(w.port()->lowLatency().outcome, LowLatency::Outcome::NoSerialInfo);
    EXPECT_TRUE(lines.empty());
    w.rs.RSwrite({0x66});
    EXPECT_EQ(w.pty.receive(300, 1), std::vector<uint8_t>{0x66});
    w.rs.RSdone();
}

}  // namespace
}  // namespace isp::serialtest
