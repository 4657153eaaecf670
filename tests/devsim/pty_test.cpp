// isp-devsim on a real pseudo-terminal: the test is the host, with plain termios.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_host.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"


namespace isp::devsim::testing {
namespace {

// Runs the isp-devsim executable as a child process on a pseudo-terminal and acts as the host with
// plain termios. start passes a temporary directory for the port link, ready file, log and dump,
// and waits for the ready file. openHost opens the link COM3 there in raw mode at a chosen rate
// and parity, and exchange writes a command and polls for the answer. stop closes the line, sends
// SIGTERM and reaps the child. TearDown calls it, so a test may call stop itself first to read the
// exit status, log and dump.
class PtyDevsim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
    }
    void TearDown() override { stop(); }

    // Port 3 makes the link dir_/COM3 that openHost opens. The argv pointers point into args,
    // which lives until execv in the child. If execv fails, the child exits with 127.
    void start(std::vector<std::string> extra) {
        std::vector<std::string> args{ISP_DEVSIM_EXE, "--ports-dir", dir_,          "--port", "3",
                                      "--ready-file", dir_ + "/ready", "--log", dir_ + "/log",
                                      "--dump", dir_ + "/dump"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            isp::support::EndWithParent(parent);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ASSERT_GT(pid_, 0);
        // Polls up to 500 times at 10 ms, about five seconds, for the ready file.
        for (int i = 0; i < 500 && ::access((dir_ + "/ready").c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(::access((dir_ + "/ready").c_str(), F_OK), 0) << "isp-devsim did not come up";
    }

    // Calling it again is harmless: pid_ is reset to 0, so a second call only returns -1, as
    // TearDown does after a test's own stop.
    int stop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }

    // Reopening closes the previous descriptor first. Raw mode with CLOCAL and CREAD is set, and
    // 'E' sets PARENB while 'O' adds PARODD. O_NONBLOCK keeps the reads in exchange from blocking.
    void openHost(speed_t speed, char parity = 'N') {
        if (fd_ >= 0) ::close(fd_);
        fd_ = ::open((dir_ + "/COM3").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd_, 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(fd_, &t), 0);
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        if (parity != 'N') t.c_cflag |= PARENB | (parity == 'O' ? PARODD : 0);
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &t), 0);
    }

    // Writes everything at once, then reads in 20 ms poll slices until want bytes arrive or the
    // time runs out. One read may bring more than want. An empty out just listens.
    Bytes exchange(const Bytes& out, size_t want, int timeoutMs) {
        EXPECT_EQ(::write(fd_, out.data(), out.size()), static_cast<ssize_t>(out.size()));
        Bytes in;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (in.size() < want && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                uint8_t buf[256];
                ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) in.insert(in.end(), buf, buf + n);
            }
        }
        return in;
    }

    std::string logText() {
        std::ifstream f(dir_ + "/log");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    isp::support::TempDir tmp_{"devsim-test"};
    std::string dir_;
    pid_t pid_ = 0;
    int fd_ = -1;
};

// 258 is 0x0102, which shows up as 01 02 in the 'Y' reply after the version text. The write of 128
// 0xA5 bytes lands at 0x100 in the 32768-byte dump, so byte 256 is 0xA5 while byte 384, just past
// it, still reads 0xFF. SIGTERM must end the child with status 0.
TEST_F(PtyDevsim, AnswersAFrameAndLogsIt) {
    start({"--start", "isp", "--wait-baud", "19200", "--kind", "classic", "--module-version", "1.06",
           "--module-type", "258", "--key-load", "no"});
    openHost(B19200);
    Bytes r = exchange(frame({'Y'}), 8, 3000);
    EXPECT_EQ(r, (Bytes{'Y', '1', '.', '0', '6', 0x01, 0x02, 0x21}));
    // A block write reaches the memory dump.
    Bytes w(131, 0xA5);
    w[0] = 0x23;
    w[1] = 0x00;
    w[2] = 0x01;
    EXPECT_EQ(exchange(frame(w), 1, 3000), (Bytes{'+'}));
    int status = stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string log = logText();
    EXPECT_NE(log.find("OPEN 19200 N"), std::string::npos) << log;
    EXPECT_NE(log.find("IDENT Y"), std::string::npos) << log;
    EXPECT_NE(log.find("WRITE block=2 addr=0x000100 ok"), std::string::npos) << log;
    std::ifstream dump(dir_ + "/dump", std::ios::binary);
    Bytes mem((std::istreambuf_iterator<char>(dump)), {});
    ASSERT_EQ(mem.size(), 32768u);
    EXPECT_EQ(mem[256], 0xA5);
    EXPECT_EQ(mem[384], 0xFF);
    EXPECT_EQ(::access((dir_ + "/COM3").c_str(), F_OK), -1);  // the port link is gone
}

// A host at 9600 against a device waiting at 19200 gets nothing and leaves a LINE-ERROR in the
// log; the same command at 19200 is answered.
TEST_F(PtyDevsim, HostAtAnotherRateGetsNoAnswer) {
    start({"--start", "isp", "--wait-baud", "19200"});
    openHost(B9600);
    Bytes r = exchange(frame({'Y'}), 8, 400);
    EXPECT_TRUE(r.empty());
    openHost(B19200);
    EXPECT_EQ(exchange(frame({'Y'}), 8, 3000).size(), 8u);
    stop();
    EXPECT_NE(logText().find("LINE-ERROR"), std::string::npos);
}

// Paced, the pty is a wire both ways: the answer cannot come before the command has crossed at the
// host's rate, the turnaround has passed and the answer has crossed back (the pty itself hands the
// command over at once).
TEST_F(PtyDevsim, HostBytesCrossAtTheHostRate) {
    start({"--start", "isp", "--wait-baud", "1200", "--turnaround-us", "5000"});
    openHost(B1200);
    const Bytes command = frame({'Y'});
    const auto t0 = std::chrono::steady_clock::now();
    const Bytes r = exchange(command, 8, 3000);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(r.size(), 8u);
    // Ten bits per byte at 1200 bd: 12 bytes each way together would take 100000 µs, and the 5000
    // µs turnaround comes on top.
    const auto wire = std::chrono::microseconds((command.size() + r.size()) * 10 * 1'000'000 / 1200);
    EXPECT_GE(took, wire + std::chrono::microseconds(5000));
}

// Noise ahead of every n-th reply, from the command line: only the 2nd and 4th answers carry it.
TEST_F(PtyDevsim, GarbageGoesBeforeEveryNthReply) {
    // Every second reply carries 13 7E ahead of '+', so the odd replies wait for one byte and the
    // even ones for three.
    start({"--start", "isp", "--wait-baud", "19200", "--garbage-hex", "13 7E", "--garbage-every", "2"});
    openHost(B19200);
    for (int reply = 1; reply <= 4; ++reply) {
        SCOPED_TRACE(reply);
        const Bytes r = exchange(frame({'2'}), reply % 2 ? 1 : 3, 3000);
        EXPECT_EQ(r, reply % 2 ? Bytes{'+'} : (Bytes{0x13, 0x7E, '+'}));
    }
}

// A receiver card from the command line: it answers its number at 4800 bd with parity E, and
// prompts at its final rate once the host has moved there.
TEST_F(PtyDevsim, ReceiverCardFromTheCommandLine) {
    // The hex arguments are the bytes "ixq" and "ok7" used below. Number 6 is ignored, number 7 is
    // answered, and the prompt comes once the host reopens at 57600.
    start({"--card", "7", "--card-command", "697871", "--card-reply", "6F6B37", "--card-final-baud", "57600"});
    openHost(B4800, 'E');
    EXPECT_TRUE(exchange({6, 'i', 'x', 'q'}, 4, 400).empty()) << logText();
    EXPECT_EQ(exchange({7, 'i', 'x', 'q'}, 4, 3000), (Bytes{7, 'o', 'k', '7'}));
    openHost(B57600);
    EXPECT_EQ(exchange({}, 1, 3000), (Bytes{'?'}));
    stop();
    EXPECT_NE(logText().find("CARD 7 697871 -> 076F6B37"), std::string::npos) << logText();
}

}  // namespace
}  // namespace isp::devsim::testing
