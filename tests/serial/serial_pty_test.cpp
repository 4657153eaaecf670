// The serial driver over real pseudo-terminal pairs.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "pty_fixture.h"

namespace isp::serialtest {
namespace {

termios2 FarSide(int master) {
    termios2 t{};
    ioctl(master, TCGETS2, &t);
    return t;
}

// read() calls this thread has made so far (the kernel's task I/O accounting); -1 when not kept.
long ReadCalls() {
    int fd = open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[512] = {};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    const char* at = n > 0 ? std::strstr(buf, "syscr: ") : nullptr;
    return at ? std::strtol(at + 7, nullptr, 10) : -1;
}

TEST(PtySerial, EveryDivisorGivesItsRateOnTheLine) {
    PtyWorld w;
    ASSERT_FALSE(w.pty.slave.empty());
    for (int divisor : {1, 2, 3, 4, 6, 12, 18, 24, 48, 96}) {
        auto d = static_cast<uint16_t>(divisor);
        ASSERT_TRUE(w.rs.RSopen("COM1", d, 'N')) << d << " " << w.port();
        uint32_t baud = 0;
        char parity = '?';
        ASSERT_TRUE(w.port()->lineSettings(baud, parity));
        EXPECT_EQ(baud, 115200u / d);
        EXPECT_EQ(FarSide(w.pty.master).c_ospeed, 115200u / d) << d;
        EXPECT_EQ(FarSide(w.pty.master).c_ispeed, 115200u / d) << d;
    }
    w.rs.RSdone();
}

TEST(PtySerial, ParityAndRawLineSettings) {
    struct Row {
        char asked, expected;
    };
    for (Row r : {Row{'N', 'N'}, Row{'E', 'E'}, Row{'O', 'O'}, Row{'e', 'E'}, Row{'o', 'O'}, Row{'x', 'N'}}) {
        PtyWorld w;
        ASSERT_TRUE(w.rs.RSopen("COM1", 24, r.asked));
        EXPECT_EQ(w.rs.parity(), r.expected);
        // Parity as the driver set it (a pty itself always reports none).
        const SerialLineRequest& q = w.port()->requested();
        EXPECT_EQ(q.parity, r.expected) << r.asked;
        EXPECT_EQ((q.cflag & PARENB) != 0, r.expected != 'N') << r.asked;
        EXPECT_EQ((q.cflag & PARODD) != 0, r.expected == 'O') << r.asked;
        EXPECT_FALSE(q.iflag & INPCK);  // parity is generated, not checked
        // The rest of the line as the far side sees it.
        termios2 t = FarSide(w.pty.master);
        EXPECT_EQ(t.c_ospeed, 4800u);
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_TRUE((t.c_cflag & (CLOCAL | CREAD | HUPCL)) == (CLOCAL | CREAD | HUPCL));
        EXPECT_FALSE(t.c_cflag & (CRTSCTS | CSTOPB));
        EXPECT_FALSE(t.c_iflag & (INPCK | IXON | IXOFF | ICRNL | ISTRIP));
        EXPECT_TRUE(t.c_iflag & IGNBRK);
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
        EXPECT_FALSE(t.c_oflag & OPOST);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

TEST(PtySerial, OpenIsExclusiveAndReopensAfterClose) {
    PtyWorld w;
    ASSERT_TRUE(w.rs.RSopen("COM1", 1, 'N'));
    TAMRS other(w.sys, w.loop);
    EXPECT_FALSE(other.RSopen("COM1", 1, 'N'));
    w.rs.RSdone();
    EXPECT_TRUE(other.RSopen("COM1", 2, 'N'));  // the exclusive flag did not survive the close
    other.RSdone();
    EXPECT_FALSE(other.RSopen("COM2", 1, 'N'));  // not listed
    EXPECT_FALSE(other.RSopen("/dev/null", 1, 'N'));
}

TEST(PtySerial, BytesBothWaysAndModemLinesOnAPty) {
    PtyWorld w;
    w.rs.PortName = "COM1";
    ASSERT_TRUE(w.rs.RSinit(1, 'N'));  // raises DTR and RTS: harmless on a pty
    EXPECT_FALSE(w.rs.RSgetCTS());
    w.rs.RSwrite({0x00, 0x0D, 0x0A, 0x11, 0x13, 0xFF});
    EXPECT_EQ(w.pty.receive(500, 6), (std::vector<uint8_t>{0x00, 0x0D, 0x0A, 0x11, 0x13, 0xFF}));
    w.pty.send({0x03, 0x0D, 0x00, 0x7F});
    std::vector<uint8_t> got;
    for (int i = 0; i < 100 && got.size() < 4; ++i) {
        w.loop.pump(10);
        uint8_t b;
        while (w.rs.RSread(b)) got.push_back(b);
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{0x03, 0x0D, 0x00, 0x7F}));
}

TEST(PtySerial, AddsBeyondTheBufferFlushAsItFills) {
    PtyWorld w;
    ASSERT_TRUE(w.rs.RSopen("COM1", 1, 'N'));
    std::vector<uint8_t> data(1500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    for (size_t at = 0; at < data.size(); at += 100) w.rs.RSadd(data.data() + at, 100);
    EXPECT_EQ(w.pty.receive(300), std::vector<uint8_t>(data.begin(), data.begin() + 1024));
    EXPECT_EQ(w.rs.outCount(), 476);
    w.rs.RSflush();
    EXPECT_EQ(w.pty.receive(300), std::vector<uint8_t>(data.begin() + 1024, data.end()));
    EXPECT_EQ(w.rs.outCount(), 0);
}

TEST(PtySerial, ClearDiscardsAContinuousStreamAndReturnsOnTime) {
    PtyWorld w;
    ASSERT_TRUE(w.rs.RSopen("COM1", 1, 'N'));
    size_t sent = 0;
    int timer = w.loop.addTimer(2, [&] {
        w.pty.send(std::vector<uint8_t>(16, 0x5A));
        sent += 16;
    });
    bool flag = false;
    w.rs.waitFlag = &flag;
    bool flagDuring = false;
    int probe = w.loop.addTimer(50, [&] { flagDuring = flagDuring || flag; });
    // On the loop's millisecond clock, which RSclear counts in (a steady_clock reading may be 249).
    uint32_t t0 = w.loop.nowMs();
    w.rs.RSclear(250);
    uint32_t took = w.loop.nowMs() - t0;
    w.loop.removeTimer(timer);
    w.loop.removeTimer(probe);
    EXPECT_GE(took, 250u);
    EXPECT_LT(took, 1250u);
    EXPECT_GT(sent, 500u);
    EXPECT_TRUE(flagDuring);
    EXPECT_FALSE(flag);
    // At most the burst written in the last pass can still be on its way.
    w.loop.sleepMs(20);
    w.loop.pump(0);  // take in what has arrived since
    EXPECT_LE(w.rs.RSqueued(), 16u);
}

// The far side goes away (a pseudo-terminal's master closes, as an unplugged adapter hangs up):
// the next read notices, the port is closed at once and reported lost with the system's reason,
// and nothing keeps polling the dead descriptor or writing to it.
TEST(PtySerial, FarSideClosingLosesThePortWithoutSpinning) {
    PtyWorld w;
    ASSERT_TRUE(w.rs.RSopen("COM1", 1, 'N'));
    std::vector<std::string> lost, writeErrors;
    w.rs.onLost = [&](const std::string& port, const std::string& reason) { lost.push_back(port + ": " + reason); };
    w.rs.onWriteError = [&](const std::string& l) { writeErrors.push_back(l); };
    int fd = w.port()->fd();
    w.pty.closeMaster();
    w.loop.pump(50);
    EXPECT_FALSE(w.loop.watching(fd));  // a dead descriptor would make poll() return for ever
    uint8_t b;
    EXPECT_FALSE(w.rs.RSread(b));
    EXPECT_FALSE(w.rs.isOpen());
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].rfind("COM1: read: ", 0), 0u) << lost[0];
    w.rs.RSwrite({1, 2, 3});
    EXPECT_FALSE(w.rs.RScheckLost());
    EXPECT_EQ(lost.size(), 1u);
    EXPECT_TRUE(writeErrors.empty());
    EXPECT_FALSE(w.rs.RSopen("COM1", 1, 'N'));  // the slave is gone with its master
}

// A port that will not open says why, in the system's words, with what the operator can do.
TEST(PtySerial, OpenFailureCarriesTheReasonAndAHint) {
    PtyWorld w;
    ASSERT_TRUE(w.rs.RSopen("COM1", 1, 'N'));
    EXPECT_EQ(w.rs.RSopenError(), "");
    TAMRS other(w.sys, w.loop);
    EXPECT_FALSE(other.RSopen("COM1", 1, 'N'));  // held exclusively by the first
    EXPECT_EQ(other.RSopenError(), std::string("COM1: ") + std::strerror(EBUSY) + " - another program holds the port");
    EXPECT_FALSE(other.RSopen("COM9", 1, 'N'));  // not in the map
    EXPECT_NE(other.RSopenError().find("COM9: "), std::string::npos) << other.RSopenError();
}

// A write into a hung-up line fails at once and loses the port, without a write-error line.
TEST(PtySerial, WriteIntoAHungUpLineLosesThePort) {
    PtyWorld w;
    ASSERT_TRUE(w.rs.RSopen("COM1", 1, 'N'));
    int lost = 0;
    std::vector<std::string> writeErrors;
    w.rs.onLost = [&](const std::string&, const std::string&) { ++lost; };
    w.rs.onWriteError = [&](const std::string& l) { writeErrors.push_back(l); };
    w.pty.closeMaster();  // no pump: the write is the first to meet the hang-up
    w.rs.RSwrite({1, 2, 3});
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(writeErrors.empty()) << writeErrors.front();
    EXPECT_FALSE(w.rs.isOpen());
}

TEST(PtySerial, RemovedPortLeavesTheListButTheOpenHandleWorks) {
    PtyWorld w;
    ASSERT_TRUE(w.rs.RSopen("COM1", 1, 'N'));
    EXPECT_TRUE(w.rs.PortExists("COM1"));
    ASSERT_EQ(unlink((w.dir.path() + "/COM1").c_str()), 0);
    EXPECT_FALSE(w.rs.PortExists("COM1"));
    EXPECT_TRUE(w.sys.listPorts().empty());
    w.rs.RSwrite({0x42});
    EXPECT_EQ(w.pty.receive(300, 1), std::vector<uint8_t>{0x42});
    w.rs.RSdone();
    EXPECT_FALSE(w.rs.RSopen("COM1", 1, 'N'));
}

TEST(PtySerial, ByteOnTheLineEndsAPumpAtOnce) {
    PtyWorld w;
    ASSERT_TRUE(w.rs.RSopen("COM1", 1, 'N'));
    w.pty.send({0x2B});
    auto t0 = std::chrono::steady_clock::now();
    size_t queued = 0;
    for (int i = 0; i < 10 && queued == 0; ++i) {
        w.loop.pump(2000);
        queued = w.rs.RSqueued();
    }
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(queued, 1u);
    EXPECT_LT(took, std::chrono::milliseconds(1000));
}

TEST(PtySerial, ReadsTheLineOnceWhenTheLoopWakesAndNeverWhileItIsIdle) {
    PtyWorld w;
    ASSERT_TRUE(w.rs.RSopen("COM1", 1, 'N'));
    long first = ReadCalls(), second = ReadCalls();
    if (first < 0) GTEST_SKIP() << "no task I/O accounting in this kernel";
    const long probe = second - first;  // what ReadCalls costs itself
    uint8_t b;
    long t0 = ReadCalls();
    for (int i = 0; i < 20; ++i) {  // the ticks of an idle wait
        w.loop.pump(1);
        EXPECT_EQ(w.rs.RSqueued(), 0u);
        EXPECT_FALSE(w.rs.RSread(b));
    }
    EXPECT_EQ(ReadCalls() - t0 - probe, 0);

    w.pty.send(std::vector<uint8_t>(12, 0x3C));
    w.loop.sleepMs(20);  // the burst is in the line discipline
    t0 = ReadCalls();
    w.loop.pump(1000);
    EXPECT_EQ(w.rs.RSqueued(), 12u);
    size_t got = 0;
    while (w.rs.RSread(b)) ++got;
    EXPECT_EQ(got, 12u);
    EXPECT_EQ(w.rs.RSqueued(), 0u);
    EXPECT_EQ(ReadCalls() - t0 - probe, 1);
}

}  // namespace
}  // namespace isp::serialtest
