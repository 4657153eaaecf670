// The built program as a process: console front end, "isp N FULLAUTO", against isp-devsim on a
// pseudo-terminal. Checks the exit status, the device's memory (dump) and its command log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/isp-pack/packtool.h"

namespace fs = std::filesystem;

namespace {

const fs::path kBin = ISP_BINARY_DIR;
constexpr size_t kImageBytes = 50 * 128;  // kind 17: the blocks the device holds

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct ProcessRun {
    int status = -1;  // exit status, -1 = killed by the time limit
    std::string out;
    long msAfterSignal = -1;  // from the interrupt to the end of the process; -1 = none sent
};

// A signal sent to the running program as soon as `due` says so (asked every 20 ms).
struct Interrupt {
    int signal = 0;
    std::function<bool()> due;
};

std::string LastLine(const std::string& out) {
    size_t end = out.find_last_not_of("\r\n");
    if (end == std::string::npos) return {};
    const size_t begin = out.find_last_of('\n', end);
    return out.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

// Runs argv with extra environment; stdout and stderr collected; killed after limitS seconds.
ProcessRun Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int limitS,
                 const Interrupt* interrupt = nullptr) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    close(pipefd[1]);
    ProcessRun r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitS);
    std::chrono::steady_clock::time_point signalled{};
    bool pending = interrupt != nullptr && interrupt->signal != 0;
    for (;;) {
        pollfd p{pipefd[0], POLLIN, 0};
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now())
                                              .count());
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (pending && interrupt->due()) {
            kill(pid, interrupt->signal);
            signalled = std::chrono::steady_clock::now();
            pending = false;
        }
        if (poll(&p, 1, pending ? std::min(left, 20) : left) > 0) {
            char buf[4096];
            const ssize_t n = read(pipefd[0], buf, sizeof buf);
            if (n <= 0) break;
            r.out.append(buf, static_cast<size_t>(n));
        }
    }
    close(pipefd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (signalled != std::chrono::steady_clock::time_point{})
        r.msAfterSignal = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - signalled)
                                                .count());
    return r;
}

// A temporary directory with the demo updater, a port directory and a simulated device.
class World {
public:
    explicit World(uint16_t type = 1) {
        char tmpl[] = "/tmp/isp-e2e-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::create_directory(dir_ / "ports");
        isp::pack::DemoImage demo;
        demo.type = type;
        demo.version = "2.04";
        demo.kind = isp::KindNumber(17);
        demo.fill = isp::pack::Fill::Random;
        std::string error;
        isp::pack::BuildDemoImage(demo, image_, error);
        const std::string program = ReadFile(kBin / "isp");
        isp::pack::Bytes file;
        isp::pack::BuildProgramFile(std::vector<uint8_t>(program.begin(), program.end()), {image_}, file, error);
        WriteFile(dir_ / "isp-demo", file);
        fs::permissions(dir_ / "isp-demo", fs::perms::owner_all);
    }
    ~World() {
        (void)stopDevice();
        fs::remove_all(dir_);
    }

    // Starts the demo device (type 1, standard entry) and waits until it listens on the port.
    ::testing::AssertionResult startDevice(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {(kBin / "isp-demo-device").string(), (kBin / "isp-devsim").string(), "1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return launchDevice(std::move(argv));
    }
    // Starts a device of any type straight from isp-devsim, with no entry profile of its own.
    ::testing::AssertionResult startPlainDevice(uint16_t type, const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {(kBin / "isp-devsim").string(), "--type", std::to_string(type)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return launchDevice(std::move(argv));
    }
    ::testing::AssertionResult launchDevice(std::vector<std::string> argv) {
        const std::vector<std::string> common = {"--kind", "17", "--ports-dir", (dir_ / "ports").string(), "--port", "1",
                                                 "--ready-file", (dir_ / "ready").string(), "--log",
                                                 (dir_ / "log").string(), "--dump", (dir_ / "dump").string()};
        argv.insert(argv.end(), common.begin(), common.end());
        fs::remove(dir_ / "ready");
        device_ = fork();
        if (device_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> a;
            for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            execv(a[0], a.data());
            _exit(127);
        }
        for (int i = 0; i < 1000 && !fs::exists(dir_ / "ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fs::exists(dir_ / "ready")) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the simulated device did not come up";
    }
    // Stops the device; it writes its memory dump on the way out and ends with 0.
    ::testing::AssertionResult stopDevice() {
        if (device_ <= 0) return ::testing::AssertionSuccess();
        kill(device_, SIGTERM);
        int st = 0;
        const pid_t got = waitpid(device_, &st, 0);
        device_ = 0;
        if (got > 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the simulated device ended with wait status " << st;
    }

    ProcessRun isp(const std::string& program, const std::string& port, const Interrupt* interrupt = nullptr) {
        return Spawn({(dir_ / program).string(), port, "FULLAUTO"},
                     {"ISP_UI=console", "ISP_PORTS_DIR=" + (dir_ / "ports").string(), "QT_QPA_PLATFORM=offscreen"}, 120,
                     interrupt);
    }
    std::string log() const { return ReadFile(dir_ / "log"); }
    std::string dump() const { return ReadFile(dir_ / "dump"); }
    ::testing::AssertionResult dumpHoldsImage() const {
        const std::string d = dump();
        if (d.size() < kImageBytes) return ::testing::AssertionFailure() << "dump of " << d.size() << " bytes";
        for (size_t i = 0; i < kImageBytes; ++i)
            if (static_cast<uint8_t>(d[i]) != image_[i])
                return ::testing::AssertionFailure() << "memory differs from the image at " << i;
        return ::testing::AssertionSuccess();
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    pid_t device_ = 0;
    isp::pack::Bytes image_;
};

TEST(EndToEnd, ErasedDeviceIsProgrammedThenTheSame) {
    World w;
    ASSERT_TRUE(w.startDevice({}));
    ProcessRun r = w.isp("isp-demo", "1");
    EXPECT_EQ(r.status, 6) << r.out;
    EXPECT_NE(r.out.find("RESULT=6 REGION=- EXITCODE=6"), std::string::npos) << r.out;
    ASSERT_TRUE(w.stopDevice());
    EXPECT_TRUE(w.dumpHoldsImage());

    // The programmed memory goes back into a fresh device: nothing is erased or written.
    fs::copy_file(w.dir() / "dump", w.dir() / "programmed");
    ASSERT_TRUE(w.startDevice({"--image", (w.dir() / "programmed").string()}));
    r = w.isp("isp-demo", "1");
    EXPECT_EQ(r.status, 5) << r.out;
    ASSERT_TRUE(w.stopDevice());
    EXPECT_EQ(w.log().find("ERASE"), std::string::npos);
    EXPECT_EQ(w.log().find("WRITE"), std::string::npos);
}

TEST(EndToEnd, FailuresGiveTheirExitStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> device;
        const char* program;
        const char* port;
        int status;
    };
    const Case cases[] = {
        {"silent device", {"--silent"}, "isp-demo", "1", 3},
        {"port not in the port map", {}, "isp-demo", "2", 2},
        {"writes corrupted", {"--corrupt-writes"}, "isp-demo", "1", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        ASSERT_TRUE(w.startDevice(c.device));
        const ProcessRun r = w.isp(c.program, c.port);
        EXPECT_EQ(r.status, c.status) << r.out;
        if (c.status == 4) {
            ASSERT_TRUE(w.stopDevice());
            const std::string log = w.log();
            size_t erases = 0;
            for (size_t p = log.find("ERASE"); p != std::string::npos; p = log.find("ERASE", p + 1)) ++erases;
            EXPECT_EQ(erases, 3u) << "three programming passes";
        }
    }
}

TEST(EndToEnd, ProgramWithoutPackageEndsWithOne) {
    World w;
    fs::copy_file(kBin / "isp", w.dir() / "isp-plain");
    const ProcessRun r = w.isp("isp-plain", "1");
    EXPECT_EQ(r.status, 1) << r.out;
}

// Replies lost on the way and noise ahead of replies: the program's retries overcome them and the
// device ends up holding the image. Noise goes before every n-th reply only; before every reply
// it would spoil each identification answer, as a line that bad would.
TEST(EndToEnd, NoiseAndLostRepliesAreOvercome) {
    struct Case {
        const char* name;
        std::vector<std::string> device;
    };
    const Case cases[] = {
        {"lost reply", {"--drop-reply", "40"}},
        {"noise before every 9th reply", {"--garbage-hex", "137E", "--garbage-every", "9"}},
        {"noise and a lost reply", {"--garbage-hex", "A5", "--garbage-every", "7", "--drop-reply", "50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        ASSERT_TRUE(w.startDevice(c.device));
        const ProcessRun r = w.isp("isp-demo", "1");
        EXPECT_EQ(r.status, 6) << r.out;
        ASSERT_TRUE(w.stopDevice());
        EXPECT_TRUE(w.dumpHoldsImage());
    }
}

// Ctrl+C and a termination request act as Stop: a device of a family that waits up to three
// minutes for its "?" (nothing is sent, the operator starts the device's service function) never
// answers; the signal ends the session at its wait step, the port is closed and the run reports
// that the device did not enter its programming mode.
TEST(EndToEnd, SignalStopsTheEntryWait) {
    struct Case {
        const char* name;
        int signal;
    };
    const Case cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w(2);
        ASSERT_TRUE(w.startPlainDevice(2, {"--silent"}));
        // The signal goes out once the program has held the port open for a moment, so it
        // arrives while the session waits for the device; at the latest after 15 s (a program
        // that never opens the port then fails the log check below instead of hanging here).
        const auto started = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point opened{};
        const Interrupt interrupt{c.signal, [&] {
                                      const auto now = std::chrono::steady_clock::now();
                                      if (now - started >= std::chrono::seconds(15)) return true;
                                      if (opened == std::chrono::steady_clock::time_point{}) {
                                          if (w.log().find("OPEN") != std::string::npos) opened = now;
                                          return false;
                                      }
                                      return now - opened >= std::chrono::milliseconds(1500);
                                  }};
        const ProcessRun r = w.isp("isp-demo", "1", &interrupt);
        ASSERT_GE(r.msAfterSignal, 0) << "the program ended before the signal\n" << r.out;
        EXPECT_LT(r.msAfterSignal, 10000) << r.out;
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_EQ(LastLine(r.out), "RESULT=3 REGION=- EXITCODE=3") << r.out;
        // The device saw the host close the port after opening it.
        for (int i = 0; i < 500 && w.log().find("CLOSE") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(w.stopDevice());
        const std::string log = w.log();
        const size_t open = log.rfind("OPEN");
        ASSERT_NE(open, std::string::npos) << log;
        EXPECT_NE(log.find("CLOSE", open), std::string::npos) << log;
    }
}

}  // namespace
