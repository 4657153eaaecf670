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
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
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
#include "families/access_constants.h"
#include "tools/isp-pack/packtool.h"

namespace fs = std::filesystem;
using isp::support::ProcessRun;
using isp::support::Hex;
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
        image_ = Image(1, "2.04", 1);
        writeProgram({image_});
        pictures_ = dir_ / "pictures";
        fs::create_directories(pictures_);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A case of a table is named by its case.
        const std::string name = info->name();
        artifacts_ = build / "window-pictures" / name.substr(name.rfind('/') + 1);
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

    static isp::pack::Bytes Image(uint16_t type, const std::string& version, uint32_t seed) {
        isp::pack::DemoImage demo;
        demo.type = type;
        demo.version = version;
        demo.kind = isp::KindNumber(17);
        demo.fill = isp::pack::Fill::Random;
        demo.seed = seed;
        isp::pack::Bytes image;
        std::string error;
        EXPECT_TRUE(isp::pack::BuildDemoImage(demo, image, error)) << error;
        return image;
    }

    // isp-demo.exe: isp.exe with these packages appended.
    void writeProgram(const std::vector<isp::pack::Bytes>& images) {
        const std::string exe = ReadFile(fs::path(Env("ISP_WINDOWS_BUILD_DIR")) / "isp.exe");
        isp::pack::Bytes file;
        std::string error;
        ASSERT_TRUE(isp::pack::BuildProgramFile(std::vector<uint8_t>(exe.begin(), exe.end()), images, file, error))
            << error;
        WriteFile(dir_ / "isp-demo.exe", file);
    }

    // The demo device of type 1 on COM5, or the simulator with these options.
    void startDevice(std::vector<std::string> argv = {}) {
        const fs::path ports = Env("ISP_WINE_PORTS_DIR");
        stopDevice();
        fs::remove(ports / "COM5");
        fs::remove(dir_ / "ready");
        if (argv.empty()) argv = {(kBin / "isp-demo-device").string(), (kBin / "isp-devsim").string(), "1"};
        else argv.insert(argv.begin(), (kBin / "isp-devsim").string());
        argv.insert(argv.end(), {"--kind", "17", "--ports-dir", ports.string(), "--port", "5", "--ready-file",
                                 (dir_ / "ready").string(), "--log", (dir_ / "log").string(), "--dump",
                                 (dir_ / "dump").string()});
        device_ = StartQuiet(argv);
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

    ::testing::AssertionResult deviceHoldsImage() { return deviceHolds(image_); }
    ::testing::AssertionResult deviceHolds(const isp::pack::Bytes& image) {
        stopDevice();
        const std::string d = ReadFile(dir_ / "dump");
        if (d.size() < kImageBytes) return ::testing::AssertionFailure() << "dump of " << d.size() << " bytes";
        for (size_t i = 0; i < kImageBytes; ++i)
            if (static_cast<uint8_t>(d[i]) != image[i])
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

// The dialogs a session or a command brings up, each answered through its controls: which device
// is on COM5, which packages the program carries, its arguments, the driver's steps, and what
// shows that the answer was taken.
struct DialogCase {
    const char* name;
    std::vector<std::string> device;          // isp-devsim options; empty: the demo device of type 1
    std::vector<std::string> packages;        // type:version of each package, in file order
    std::vector<std::string> args;            // the program's arguments
    std::vector<std::string> steps;           // the driver's
    int status;                               // the program's exit status
    std::vector<std::string> seen;            // texts the driver prints (the panel, the info window)
    std::vector<std::string> logSteps;        // in this order in the device's log
    std::vector<std::string> notInLog;
    int holds;                                // the package the device holds at the end; -1: no check
    std::vector<std::string> pictureNames;    // the pictures taken, in order
};

std::string CardBytes(const std::string& name) {
    isp::Settings settings;
    isp::AddAccessDefaults(settings);
    return Hex(isp::AccessBytes(settings, name));
}

std::vector<std::string> ExpanderSet() {
    std::vector<std::string> set;
    for (int t = 193; t <= 207; ++t) set.push_back(std::to_string(t) + ":2.10");
    return set;
}

// After the session: the panel's lines, then the window is closed.
const std::vector<std::string> kPanelAndClose = {"window", "ISP", "10", "enabled", "Program", "90",
                                                 "text", "IspStatusPanel", "close"};

std::vector<DialogCase> DialogCases() {
    namespace access = isp::access;
    return {
        {"ProgramChosenFromTheList",
         {},
         {"1:2.04", "1:2.05"},
         {},
         Then({"window", "ISP", "30", "click", "Manual program select", "30", "click", "Program", "30", "window",
               "Choose port", "30", "click", "COM5", "10", "click", "Ok", "10", "window", "Choose program", "30",
               "choose", " 2:", "10", "click", "Ok", "10", "window", "Confirm", "60", "click", "Yes", "10"},
              kPanelAndClose),
         6,
         {"Programming", "program successfully updated"},
         {"WRITE"},
         {},
         1,
         {"window-start", "dialog-port", "dialog-choice", "dialog-question", "window-session", "window-result"}},
        {"CardAtTheChosenAddress",
         {"--type", "14", "--version", "2.00", "--entry-baud", "57600", "--wait-baud", "57600", "--card", "3",
          "--card-command", CardBytes(access::CardCommand(14)), "--card-reply", CardBytes(access::CardReply(14)),
          "--card-alt-command", CardBytes(access::CardAltCommand(14)), "--card-alt-reply",
          CardBytes(access::CardAltReply(14)), "--card-final-baud", "57600"},
         {"14:2.04"},
         {},
         Then({"window", "ISP", "30", "click", "Program", "30", "window", "Choose port", "30", "click", "COM5", "10",
               "click", "Ok", "10", "window", "Choose card address", "30", "choose", "3", "10", "click", "Ok", "10",
               "window", "Confirm", "60", "click", "Yes", "10"},
              kPanelAndClose),
         6,
         {"ok #3", "program successfully updated"},
         {"CARD 3 ", "WRITE"},
         {},
         0,
         {"window-start", "dialog-port", "dialog-address", "dialog-question", "window-session", "window-result"}},
        {"ExpandersTickedInTheList",
         {"--expander", "5", "--type", "193", "--kind", "17", "--version", "2.00", "--expander", "9", "--type", "195",
          "--version", "2.00"},
         ExpanderSet(),
         {"5"},
         Then({"window", "Choose expanders", "120", "select", "ListBox", "0", "key", "ListBox", "32", "click", "Ok",
               "10", "window", "Confirm", "60", "click", "Yes", "10", "dialog", "updated", "120", "click", "OK", "10",
          "gone", "10"},
              kPanelAndClose),
         6,
         {"0x0009: Bus expander E-195"},
         {"[1] ERASE"},
         {"[0] ERASE"},  // the unticked expander is left alone
         -1,
         {"window-start", "window-session", "dialog-expanders", "dialog-question", "dialog-question", "window-result"}},
        {"InfoWindowListsThePrograms",
         {},
         {"1:2.04", "1:2.05"},
         {},
         {"window", "ISP", "30", "click", "Info", "30", "window", "Info", "10", "text", "Edit", "close", "gone", "10",
          "window", "ISP", "10", "close"},
         0,
         {"2.04", "2.05"},
         {},
         {},
         -1,
         {"window-start", "dialog-info"}},
        // The box offers the number the device holds; Cancel keeps it and ends the session with 4.
        {"SerialNumberOfferedInTheInputBox",
         {"--type", "118", "--version", "2.00", "--entry-baud", "4800", "--wait-baud", "4800", "--handshake", "4800",
          "--power-cycle", "--serial-number", "123456"},
         {"118:2.04"},
         {"SetSN"},
         Then({"window", "ISP", "30", "click", "Program", "30", "window", "Choose port", "30", "click", "COM5", "10",
               "click", "Ok", "10", "window", "Confirm", "90", "click", "Yes", "10", "window", "Serial number", "120",
               "text", "Static", "text", "Edit", "type", "654321", "click", "Cancel", "10"},
              kPanelAndClose),
         4,
         {"Enter new serial number:123456", "Reading serial number"},
         {"WRITE", "SERIAL read"},
         {"SERIAL write"},
         0,
         {"window-start", "dialog-port", "dialog-question", "window-session", "dialog-input", "window-result"}},
    };
}

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class WineDialogs : public WineWindow, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(WineDialogs, DialogIsAnsweredThroughItsControls) {
    const DialogCase& c = GetParam();
    std::vector<isp::pack::Bytes> images;
    for (const std::string& p : c.packages) {
        const size_t colon = p.find(':');
        images.push_back(Image(static_cast<uint16_t>(std::stoi(p.substr(0, colon))), p.substr(colon + 1),
                               static_cast<uint32_t>(images.size() + 1)));
    }
    writeProgram(images);
    if (!c.device.empty()) startDevice(c.device);
    const Runs r = run(c.args, c.steps);
    stopDevice();
    const std::string log = ReadFile(dir_ / "log");
    EXPECT_EQ(r.driver.status, 0) << r.driver.out;
    EXPECT_EQ(r.program.status, c.status) << r.program.out << "\ndevice log:\n" << log;
    for (const std::string& text : c.seen) {
        EXPECT_NE(r.driver.out.find(text), std::string::npos) << text << "\n" << r.driver.out;
    }
    size_t at = 0;
    for (const std::string& step : c.logSteps) {
        at = log.find(step, at);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no " << step << " in order in the device log:\n" << log;
            break;
        }
        at += step.size();
    }
    for (const std::string& step : c.notInLog) EXPECT_EQ(log.find(step), std::string::npos) << step << "\n" << log;
    if (c.holds >= 0) {
        EXPECT_TRUE(deviceHolds(images[static_cast<size_t>(c.holds)]));
    }
    EXPECT_EQ(pictures(), c.pictureNames);
}

INSTANTIATE_TEST_SUITE_P(Window, WineDialogs, ::testing::ValuesIn(DialogCases()),
                         [](const ::testing::TestParamInfo<DialogCase>& i) { return std::string(i.param.name); });

}  // namespace
