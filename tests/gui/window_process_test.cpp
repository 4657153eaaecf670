// The built program as a process with the window front end on the offscreen platform: an updater
// with a package programs isp-devsim on a pseudo-terminal listed as COM1 of a port directory,
// "isp 1 FULLAUTO" closes the window by itself and its exit status is the result.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "families/access_constants.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"
#include "tools/isp-pack/packtool.h"

#if defined(ISP_PROGRAM) && defined(ISP_DEVSIM)

namespace {

namespace fs = std::filesystem;

// A child process, killed and reaped when it goes out of scope.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& output) {
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ != 0) return;
        isp::support::EndWithParent(parent);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        ::execv(a[0], a.data());
        ::_exit(127);
    }
    ~Child() {
        if (pid_ <= 0 || reaped_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The exit status; -1 when it did not end within ms (then it is killed), 1000 + signal.
    int wait(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
            }
            if (r < 0 || std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void terminate() {
        if (pid_ > 0 && !reaped_) ::kill(pid_, SIGTERM);
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Hex(const isp::Bytes& bytes) {
    std::string s;
    char buf[3];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
    }
    return s;
}

// The updater in dir: the program with one package for a type-1 keypad.
::testing::AssertionResult MakeUpdater(const fs::path& dir) {
    isp::pack::DemoImage demo;
    demo.type = 1;
    demo.version = "2.04";
    demo.kind = isp::KindNumber(17);
    demo.fill = isp::pack::Fill::Random;
    isp::pack::Bytes image, file;
    std::string error;
    if (!isp::pack::BuildDemoImage(demo, image, error)) return ::testing::AssertionFailure() << error;
    const std::string program = Slurp(ISP_PROGRAM);
    if (program.empty()) return ::testing::AssertionFailure() << "no program at " << ISP_PROGRAM;
    if (!isp::pack::BuildProgramFile(isp::pack::Bytes(program.begin(), program.end()), {image}, file, error))
        return ::testing::AssertionFailure() << error;
    {
        std::ofstream out(dir / "isp-updater", std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    fs::permissions(dir / "isp-updater", fs::perms::owner_all);
    return ::testing::AssertionSuccess();
}

TEST(WindowProcess, FullAutomaticRunProgramsTheDeviceAndEndsWithItsResult) {
    const isp::support::TempDir tmp("isp-window");
    ASSERT_FALSE(tmp.path().empty());
    const fs::path dir = tmp.path();
    fs::create_directory(dir / "ports");
    ASSERT_TRUE(MakeUpdater(dir));

    // An erased keypad of that type on a pseudo-terminal, listed as COM1.
    isp::Settings settings;
    isp::AddAccessDefaults(settings);
    Child device({ISP_DEVSIM, "--type", "1", "--kind", "17", "--entry-baud", "4800", "--wait-baud", "4800",
                  "--entry-hex", Hex(isp::AccessBytes(settings, isp::access::Entry("1"))), "--entry-word",
                  "0xFFB2", "--require-wakeup", "--ports-dir", (dir / "ports").string(), "--port", "1",
                  "--ready-file", (dir / "ready").string(), "--log", (dir / "device.log").string()},
                 {}, dir / "device.out");
    auto listening = [&] { return !Slurp(dir / "ready").empty(); };
    for (int i = 0; i < 500 && !listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(listening()) << Slurp(dir / "device.out");

    Child isp({(dir / "isp-updater").string(), "1", "FULLAUTO"},
              {"ISP_UI=window", "QT_QPA_PLATFORM=offscreen", "ISP_PORTS_DIR=" + (dir / "ports").string()},
              dir / "isp.out");
    const int status = isp.wait(120000);
    device.terminate();
    device.wait(10000);
    EXPECT_EQ(status, 6) << Slurp(dir / "isp.out") << "\ndevice:\n" << Slurp(dir / "device.log");
    EXPECT_NE(Slurp(dir / "device.log").find("WRITE"), std::string::npos);
}

// An unattended window run whose port does not exist asks for none (no modal port dialog to wait
// on): FULLAUTO ends with 2 by itself; AUTO keeps the window open, and a termination request
// closes it.
TEST(WindowProcess, UnattendedRunWithoutItsPortShowsNoDialog) {
    const isp::support::TempDir tmp("isp-window");
    ASSERT_FALSE(tmp.path().empty());
    const fs::path dir = tmp.path();
    fs::create_directory(dir / "ports");
    ASSERT_TRUE(MakeUpdater(dir));
    const std::vector<std::string> env = {"ISP_UI=window", "QT_QPA_PLATFORM=offscreen",
                                          "ISP_PORTS_DIR=" + (dir / "ports").string()};

    Child full({(dir / "isp-updater").string(), "1", "FULLAUTO"}, env, dir / "full.out");
    EXPECT_EQ(full.wait(30000), 2) << Slurp(dir / "full.out");

    Child attended({(dir / "isp-updater").string(), "1", "AUTO"}, env, dir / "auto.out");
    EXPECT_EQ(attended.wait(3000), -1) << Slurp(dir / "auto.out");
    attended.terminate();
    EXPECT_EQ(attended.wait(10000), 2) << Slurp(dir / "auto.out");
}

}  // namespace

#endif
