// isp.exe's native window under Wine, driven as an operator drives it: isp-window-driver.exe (a
// Windows program of the tests) finds the window and its dialogs by their texts, clicks their
// buttons and reads the status panel's lines, while the simulated device answers on a registered
// COM port. The window writes pictures of itself and of each dialog as it is shown
// (ISP_WIN_PICTURES); they are kept as PNG files in <Windows build>/window-pictures/<test>/.
//
// Besides the environment of wine_e2e_test.cpp the tests need a display (scripts/test-windows
// starts Xvfb when there is none); without one they are skipped with a note.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_files.h"
#include "tests/support/temp_dir.h"
#include "tools/isp-pack/packtool.h"

namespace fs = std::filesystem;
using isp::support::ProcessRun;
using isp::support::ReadFile;
using isp::support::Spawn;
using isp::support::StartQuiet;
using isp::support::WriteFile;

namespace {

const fs::path kBin = ISP_BINARY_DIR;
const fs::path kSource = ISP_SOURCE_DIR;
constexpr size_t kImageBytes = 50 * 128;  // kind 17: the blocks the device holds

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Wine() {
    for (const char* p : {"/usr/bin/wine", "/usr/lib/wine/wine64"})
        if (fs::exists(p)) return p;
    return "wine";
}

std::string WindowsPath(const fs::path& p) {
    std::string s = "Z:" + p.string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

class WineWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (Env("ISP_WINDOWS_BUILD_DIR").empty() || Env("ISP_WINE_PORTS_DIR").empty() || Env("DISPLAY").empty())
            GTEST_SKIP() << "needs ISP_WINDOWS_BUILD_DIR, ISP_WINE_PORTS_DIR and a DISPLAY (scripts/test-windows)";
        const fs::path build = Env("ISP_WINDOWS_BUILD_DIR");
        driver_ = build / "isp-window-driver.exe";
        ASSERT_TRUE(fs::exists(driver_)) << driver_;
        isp::pack::DemoImage demo;
        demo.type = 1;
        demo.version = "2.04";
        demo.kind = isp::KindNumber(17);
        demo.fill = isp::pack::Fill::Random;
        std::string error;
        ASSERT_TRUE(isp::pack::BuildDemoImage(demo, image_, error)) << error;
        const std::string exe = ReadFile(build / "isp.exe");
        isp::pack::Bytes file;
        ASSERT_TRUE(isp::pack::BuildProgramFile(std::vector<uint8_t>(exe.begin(), exe.end()), {image_}, file, error))
            << error;
        WriteFile(dir_ / "isp-demo.exe", file);
        pictures_ = dir_ / "pictures";
        fs::create_directories(pictures_);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        artifacts_ = build / "window-pictures" / info->name();
        fs::remove_all(artifacts_);
        startDevice();
    }

    void TearDown() override {
        stopDevice();
        // The pictures as PNG files where CI collects them.
        std::vector<std::string> bmps;
        if (fs::exists(pictures_))
            for (const auto& e : fs::directory_iterator(pictures_))
                if (e.path().extension() == ".bmp") bmps.push_back(e.path().string());
        if (bmps.empty()) return;
        std::vector<std::string> argv = {"/usr/bin/python3", (kSource / "tests/wine/bmp_to_png.py").string()};
        argv.insert(argv.end(), bmps.begin(), bmps.end());
        Spawn(argv, {}, 60);
        fs::create_directories(artifacts_);
        for (const auto& e : fs::directory_iterator(pictures_)) fs::copy_file(e.path(), artifacts_ / e.path().filename());
    }

    void startDevice() {
        const fs::path ports = Env("ISP_WINE_PORTS_DIR");
        fs::remove(ports / "COM5");
        device_ = StartQuiet({(kBin / "isp-demo-device").string(), (kBin / "isp-devsim").string(), "1", "--kind", "17",
                              "--ports-dir", ports.string(), "--port", "5", "--ready-file", (dir_ / "ready").string(),
                              "--log", (dir_ / "log").string(), "--dump", (dir_ / "dump").string()});
        for (int i = 0; i < 1000 && !fs::exists(dir_ / "ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(dir_ / "ready")) << "the simulated device did not come up";
    }

    // isp-demo.exe in its window with these arguments, and the driver's steps beside it.
    struct Runs {
        ProcessRun program, driver;
    };
    Runs run(const std::vector<std::string>& args, const std::vector<std::string>& steps) {
        std::vector<std::string> argv = {Wine(), (dir_ / "isp-demo.exe").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto program = std::async(std::launch::async, [&] {
            return Spawn(argv, {"ISP_UI=window", "ISP_WIN_PICTURES=" + WindowsPath(pictures_)}, 150);
        });
        Runs r;
        if (!steps.empty()) {
            std::vector<std::string> d = {Wine(), driver_.string()};
            d.insert(d.end(), steps.begin(), steps.end());
            r.driver = Spawn(d, {}, 150);
        }
        r.program = program.get();
        return r;
    }

    // The names of the pictures taken, in order ("window-start", "dialog-port", ...).
    std::vector<std::string> pictures() const {
        std::vector<std::pair<int, std::string>> found;
        for (const auto& e : fs::directory_iterator(pictures_)) {
            const std::string name = e.path().stem().string();  // kind-<n>-what
            const size_t a = name.find('-'), b = name.find('-', a + 1);
            if (a == std::string::npos || b == std::string::npos) continue;
            found.emplace_back(std::atoi(name.c_str() + a + 1), name.substr(0, a) + name.substr(b));
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> names;
        for (auto& f : found) names.push_back(f.second);
        return names;
    }

    // The device writes its memory out when it ends.
    void stopDevice() {
        if (device_ <= 0) return;
        kill(device_, SIGTERM);
        waitpid(device_, nullptr, 0);
        device_ = 0;
    }

    ::testing::AssertionResult deviceHoldsImage() {
        stopDevice();
        const std::string d = ReadFile(dir_ / "dump");
        if (d.size() < kImageBytes) return ::testing::AssertionFailure() << "dump of " << d.size() << " bytes";
        for (size_t i = 0; i < kImageBytes; ++i)
            if (static_cast<uint8_t>(d[i]) != image_[i])
                return ::testing::AssertionFailure() << "memory differs from the image at " << i;
        return ::testing::AssertionSuccess();
    }

    isp::support::TempDir tmp_{"isp-wine-window"};
    fs::path dir_ = tmp_.path(), pictures_, artifacts_, driver_;
    isp::pack::Bytes image_;
    pid_t device_ = 0;
};

// The operator's way through an attended update: Program, the port dialog (COM5), the question
// before programming, and the answer decides the result.
const std::vector<std::string> kUpToTheQuestion = {"window", "ISP", "30", "click", "Program", "30",
                                                   "window", "Choose port", "30", "click", "COM5", "10",
                                                   "click", "Ok", "10", "window", "Confirm", "60"};

std::vector<std::string> Then(std::vector<std::string> steps, const std::vector<std::string>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

TEST_F(WineWindow, OperatorChoosesThePortAndAnswersYesAndTheDeviceIsProgrammed) {
    const Runs r = run({}, Then(kUpToTheQuestion, {"click", "Yes", "10", "window", "ISP", "10", "enabled", "Program",
                                                   "90", "text", "IspStatusPanel", "close"}));
    EXPECT_EQ(r.driver.status, 0) << r.driver.out;
    EXPECT_EQ(r.program.status, 6) << r.program.out;
    // The stage lines as the panel shows them: stage on the left, result at the right edge.
    for (const char* stage : {"Starting ISP mode", "Erasing", "Programming", "Verifying", "Restarting"})
        EXPECT_TRUE(r.driver.out.find(std::string(stage)) != std::string::npos) << stage << "\n" << r.driver.out;
    EXPECT_NE(r.driver.out.find("Verifying"), std::string::npos);
    EXPECT_NE(r.driver.out.find("program successfully updated"), std::string::npos) << r.driver.out;
    EXPECT_TRUE(deviceHoldsImage());
    EXPECT_EQ(pictures(), (std::vector<std::string>{"window-start", "dialog-port", "dialog-question", "window-session",
                                                    "window-result"}));
}

TEST_F(WineWindow, OperatorAnswersNoAndTheDeviceIsLeftAsItWas) {
    const Runs r = run({}, Then(kUpToTheQuestion, {"click", "No", "10", "window", "ISP", "10", "enabled", "Program",
                                                   "60", "text", "IspStatusPanel", "close"}));
    EXPECT_EQ(r.driver.status, 0) << r.driver.out;
    EXPECT_EQ(r.program.status, 4) << r.program.out;
    EXPECT_NE(r.driver.out.find("Comparing"), std::string::npos) << r.driver.out;
    EXPECT_EQ(r.driver.out.find("Programming"), std::string::npos) << r.driver.out;
    EXPECT_EQ(ReadFile(dir_ / "log").find("WRITE"), std::string::npos);
    EXPECT_EQ(pictures(), (std::vector<std::string>{"window-start", "dialog-port", "dialog-question", "window-result"}));
}

TEST_F(WineWindow, ClosingIsRefusedWhileTheSessionRuns) {
    // The question holds the session: the window's close request changes nothing, and the
    // window is still there to close once the session is over.
    const Runs r = run({}, Then(kUpToTheQuestion, {"window", "ISP", "5", "close", "sleep", "1000", "window", "Confirm",
                                                   "5", "click", "No", "10", "window", "ISP", "10", "enabled",
                                                   "Program", "60", "close", "gone", "10"}));
    EXPECT_EQ(r.driver.status, 0) << r.driver.out;
    EXPECT_EQ(r.program.status, 4) << r.program.out;
}

TEST_F(WineWindow, FullAutomaticRunShowsNoDialogAndEndsByItself) {
    const Runs r = run({"5", "FULLAUTO"}, {});
    EXPECT_EQ(r.program.status, 6) << r.program.out;
    EXPECT_TRUE(deviceHoldsImage());
    EXPECT_EQ(pictures(), (std::vector<std::string>{"window-start", "window-session", "window-result"}));
}

}  // namespace
