// isp.exe as a Windows process under Wine against isp-devsim (the Linux simulator) on a
// pseudo-terminal that the Wine prefix lists as a COM port, and against the USB modules of
// isp-devsim on the simulated HID bus over TCP (Wine has no Unix sockets).
//
// The environment comes from scripts/test-windows:
//   ISP_WINDOWS_BUILD_DIR  the MinGW build folder holding isp.exe
//   ISP_WINE_PORTS_DIR     the folder whose entries COM5..COM8 the prefix registered as its
//                          COM5..COM8; a test points ISP_WINE_PORTS_DIR/COM5 at its device's pty
//   WINEPREFIX, WINEDEBUG  the prefix, with its wineserver already running
// Without them the tests are skipped with a note (a Linux-only checkout has no isp.exe).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "families/access_constants.h"
#include "tests/support/child.h"
#include "tests/support/process.h"
#include "tests/support/run_files.h"
#include "tests/support/temp_dir.h"
#include "tools/isp-pack/packtool.h"

namespace fs = std::filesystem;
using isp::support::ConsoleRun;
using isp::support::Hex;
using isp::support::Interrupt;
using isp::support::LastLine;
using isp::support::ReadFile;
using isp::support::StartQuiet;
using isp::support::WriteFile;
using isp::support::ProcessRun;
using isp::support::Spawn;

namespace {

const fs::path kBin = ISP_BINARY_DIR;
constexpr size_t kImageBytes = 50 * 128;  // kind 17: the blocks the device holds
constexpr int kPort = 5;                  // the registered COM port the device appears on

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// One test's device, its updater (isp.exe with a demo package) and the Windows port it is on.
class WineWorld {
public:
    explicit WineWorld(uint16_t type = 1, const std::string& version = "2.04") : type_(type) {
        dir_ = tmp_.path();
        image_ = demoImage(version, 1);
        const std::string exe = ReadFile(fs::path(Env("ISP_WINDOWS_BUILD_DIR")) / "isp.exe");
        isp::pack::Bytes file;
        std::string error;
        isp::pack::BuildProgramFile(std::vector<uint8_t>(exe.begin(), exe.end()), {image_}, file, error);
        // A folder with a space and non-ASCII letters: the program finds itself all the same.
        programDir_ = dir_ / "Prüf Platz";
        fs::create_directories(programDir_);
        WriteFile(programDir_ / "isp-demo.exe", file);
    }
    ~WineWorld() { (void)stopDevice(); }

    static bool Ready() { return !Env("ISP_WINDOWS_BUILD_DIR").empty() && !Env("ISP_WINE_PORTS_DIR").empty(); }

    // Starts a device on the registered port: the demo device, or isp-devsim with a type of its own.
    ::testing::AssertionResult startDevice(const std::vector<std::string>& extra, bool plain = false) {
        std::vector<std::string> argv;
        if (plain) argv = {(kBin / "isp-devsim").string(), "--type", std::to_string(type_)};
        else argv = {(kBin / "isp-demo-device").string(), (kBin / "isp-devsim").string(), std::to_string(type_)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const fs::path link = fs::path(Env("ISP_WINE_PORTS_DIR")) / ("COM" + std::to_string(kPort));
        fs::remove(link);
        const std::vector<std::string> common = {"--kind", "17", "--ports-dir", Env("ISP_WINE_PORTS_DIR"), "--port",
                                                 std::to_string(kPort), "--ready-file", (dir_ / "ready").string(),
                                                 "--log", (dir_ / "log").string(), "--dump", (dir_ / "dump").string()};
        argv.insert(argv.end(), common.begin(), common.end());
        fs::remove(dir_ / "ready");
        device_ = StartQuiet(argv);
        for (int i = 0; i < 1000 && !fs::exists(dir_ / "ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fs::exists(dir_ / "ready")) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the simulated device did not come up";
    }
    void killDevice() {
        if (device_ <= 0) return;
        kill(device_, SIGKILL);
        waitpid(device_, nullptr, 0);
        device_ = 0;
    }
    ::testing::AssertionResult stopDevice() {
        if (device_ <= 0) return ::testing::AssertionSuccess();
        kill(device_, SIGTERM);
        int st = 0;
        const pid_t got = waitpid(device_, &st, 0);
        device_ = 0;
        if (got > 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the simulated device ended with wait status " << st;
    }

    // isp-devsim serving one USB module of this world's type on the simulated HID bus, on a free
    // TCP port of 127.0.0.1 that it announces in its ready file.
    ::testing::AssertionResult startHidBus(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {(kBin / "isp-devsim").string(), "--hid-bus", "tcp:127.0.0.1:0",
                                         "--hid-type", std::to_string(type_), "--type", std::to_string(type_),
                                         "--module-type", std::to_string(type_), "--version", "2.00",
                                         "--hid-serial", "SN-WINE", "--kind", "17",
                                         "--ready-file", (dir_ / "ready").string(), "--log", (dir_ / "log").string(),
                                         "--dump", (dir_ / "dump").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        fs::remove(dir_ / "ready");
        device_ = StartQuiet(argv);
        for (int i = 0; i < 1000 && !fs::exists(dir_ / "ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!fs::exists(dir_ / "ready")) return ::testing::AssertionFailure() << "the simulated bus did not come up";
        hidBus_ = ReadFile(dir_ / "ready");
        while (!hidBus_.empty() && hidBus_.back() == '\n') hidBus_.pop_back();
        return ::testing::AssertionSuccess();
    }
    const std::string& hidBus() const { return hidBus_; }

    // isp-demo.exe with the given arguments under Wine, console front end (on the simulated HID
    // bus when one was started).
    ProcessRun isp(const std::vector<std::string>& args, const Interrupt* interrupt = nullptr, int limitS = 120) {
        std::vector<std::string> argv = {WineProgram(), (programDir_ / "isp-demo.exe").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"ISP_UI=console"};
        if (!hidBus_.empty()) env.push_back("ISP_HID_BUS=" + hidBus_);
        return Spawn(argv, env, limitS, interrupt);
    }
    // The same with the environment given.
    ProcessRun isp(const std::vector<std::string>& args, const std::vector<std::string>& env, int limitS) {
        std::vector<std::string> argv = {WineProgram(), (programDir_ / "isp-demo.exe").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return Spawn(argv, env, limitS);
    }
    // The same from a batch file run by cmd.exe, as a production line's script reads it: the
    // whole exit code from %ERRORLEVEL%.
    ProcessRun ispInBatchFile(const std::string& args) {
        fs::copy_file(programDir_ / "isp-demo.exe", dir_ / "isp-demo.exe", fs::copy_options::overwrite_existing);
        std::ofstream(dir_ / "run.bat", std::ios::binary)
            << "@\"%~dp0isp-demo.exe\" " << args << "\r\n@echo ERRORLEVEL=%ERRORLEVEL%\r\n";
        std::string windowsPath = "Z:" + (dir_ / "run.bat").string();
        for (char& c : windowsPath)
            if (c == '/') c = '\\';
        return Spawn({WineProgram(), "cmd", "/c", windowsPath}, {"ISP_UI=console"}, 120);
    }
    static std::string WineProgram() {
        for (const char* p : {"/usr/bin/wine", "/usr/lib/wine/wine64"})
            if (fs::exists(p)) return p;
        return "wine";
    }

    // isp-demo.exe started without arguments under Wine: the test types the operator's lines.
    std::unique_ptr<ConsoleRun> attended() const {
        return std::make_unique<ConsoleRun>(
            std::vector<std::string>{WineProgram(), (programDir_ / "isp-demo.exe").string()},
            std::vector<std::string>{"ISP_UI=console"});
    }
    std::string log() const { return ReadFile(dir_ / "log"); }
    ::testing::AssertionResult dumpHoldsImage() const {
        const std::string d = ReadFile(dir_ / "dump");
        if (d.size() < kImageBytes) return ::testing::AssertionFailure() << "dump of " << d.size() << " bytes";
        for (size_t i = 0; i < kImageBytes; ++i)
            if (static_cast<uint8_t>(d[i]) != image_[i])
                return ::testing::AssertionFailure() << "memory differs from the image at " << i;
        return ::testing::AssertionSuccess();
    }
    const fs::path& dir() const { return dir_; }
    const fs::path& programDir() const { return programDir_; }

private:
    isp::pack::Bytes demoImage(const std::string& version, uint32_t seed) const {
        isp::pack::DemoImage demo;
        demo.type = type_;
        demo.version = version;
        demo.kind = isp::KindNumber(17);
        demo.fill = isp::pack::Fill::Random;
        demo.seed = seed;
        isp::pack::Bytes image;
        std::string error;
        isp::pack::BuildDemoImage(demo, image, error);
        return image;
    }

    uint16_t type_;
    isp::support::TempDir tmp_{"isp-wine"};
    fs::path dir_, programDir_;
    std::string hidBus_;
    pid_t device_ = 0;
    isp::pack::Bytes image_;
};

class Wine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WineWorld::Ready()) GTEST_SKIP() << "run by scripts/test-windows (no isp.exe or Wine prefix given)";
    }
};

std::string Port() { return std::to_string(kPort); }

// The standard family: an erased device is programmed (6) from a folder whose name has a space
// and non-ASCII letters, and the programmed device is then found the same (5).
TEST_F(Wine, ErasedDeviceIsProgrammedThenTheSame) {
    WineWorld w;
    ASSERT_TRUE(w.startDevice({}));
    ProcessRun r = w.isp({Port(), "FULLAUTO"});
    EXPECT_EQ(r.status, 6) << r.out;
    EXPECT_EQ(LastLine(r.out), "RESULT=6 REGION=- EXITCODE=6") << r.out;
    EXPECT_NE(r.out.find("Programming"), std::string::npos) << r.out;
    ASSERT_TRUE(w.stopDevice());
    ASSERT_TRUE(w.dumpHoldsImage());

    // The session's audit row, in %ProgramData%\isp\audit.db, as isp-log.exe lists it.
    const ProcessRun log = Spawn({WineWorld::WineProgram(), (fs::path(Env("ISP_WINDOWS_BUILD_DIR")) / "isp-log.exe").string(),
                                  "--format", "csv"},
                                 {}, 60);
    EXPECT_EQ(log.status, 0) << log.out;
    EXPECT_NE(log.out.find("COM5"), std::string::npos) << log.out;

    fs::copy_file(w.dir() / "dump", w.dir() / "programmed");
    ASSERT_TRUE(w.startDevice({"--image", (w.dir() / "programmed").string()}));
    r = w.isp({Port(), "FULLAUTO"});
    EXPECT_EQ(r.status, 5) << r.out;
    ASSERT_TRUE(w.stopDevice());
    EXPECT_EQ(w.log().find("WRITE"), std::string::npos) << w.log();
}

// A family that cycles its entry over rates and words, answered at its second try (9600 bd, a
// rate Wine sets on a pty as it is).
TEST_F(Wine, RateCyclingFamilyIsEnteredAtItsSecondTry) {
    WineWorld w(12);
    isp::Settings settings;
    isp::AddAccessDefaults(settings);
    ASSERT_TRUE(w.startDevice({"--entry-hex", Hex(isp::AccessBytes(settings, isp::access::Entry(12))), "--entry-baud",
                               "9600", "--wait-baud", "9600", "--entry-word", "0x3066", "--version", "2.00"},
                              true));
    const ProcessRun r = w.isp({Port(), "FULLAUTO"}, nullptr, 240);
    EXPECT_EQ(r.status, 6) << r.out << "\ndevice log:\n" << w.log();
    ASSERT_TRUE(w.stopDevice());
    EXPECT_TRUE(w.dumpHoldsImage());
}

// A package tail that was cut short is refused with the loader's read error: nothing runs.
TEST_F(Wine, DamagedPackageTailIsRefused) {
    WineWorld w;
    const std::string exe = ReadFile(fs::path(Env("ISP_WINDOWS_BUILD_DIR")) / "isp.exe");
    const std::string whole = ReadFile(w.programDir() / "isp-demo.exe");
    const std::string cut = whole.substr(0, exe.size() + 1000);
    WriteFile(w.programDir() / "isp-demo.exe", std::vector<uint8_t>(cut.begin(), cut.end()));
    ASSERT_TRUE(w.startDevice({}));
    const ProcessRun r = w.isp({Port(), "FULLAUTO"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("File read error"), std::string::npos) << r.out;
}

// The operator at the console: commands and answers typed on standard input (a pipe, read by the
// console's reader thread) choose the port, confirm, program the device; Quit ends the run with
// the session's result.
TEST_F(Wine, AttendedRunTakesTheOperatorsLines) {
    WineWorld w;
    ASSERT_TRUE(w.startDevice({}));
    const std::unique_ptr<ConsoleRun> isp = w.attended();
    ASSERT_TRUE(isp->waitFor("Commands:"));
    isp->type("p");
    ASSERT_TRUE(isp->waitFor("Port number"));
    // The list numbers the ports the system has (Wine's COM1 among them): pick the device's.
    const size_t at = isp->out.find(") COM" + Port());
    ASSERT_NE(at, std::string::npos) << isp->out;
    const size_t from = isp->out.find_last_not_of("0123456789", at - 1) + 1;
    isp->type(isp->out.substr(from, at - from));
    ASSERT_TRUE(isp->waitFor("(*) " + isp->out.substr(from, at - from) + ") COM" + Port()));
    ASSERT_TRUE(isp->waitFor("Port number"));
    isp->type("");
    ASSERT_TRUE(isp->waitFor("Continue ?"));
    isp->type("y");
    // Without a terminal a status line is printed once complete: the session is over when the
    // device was restarted and the port closed.
    ASSERT_TRUE(isp->waitFor("Restarting", 120));
    for (int i = 0; i < 1000; ++i) {
        const std::string log = w.log();
        const size_t run = log.find("\nRUN\n");
        if (run != std::string::npos && log.find("CLOSE", run) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    isp->type("q");
    EXPECT_EQ(isp->end(), 6) << isp->out;
    EXPECT_EQ(LastLine(isp->out), "RESULT=6 REGION=- EXITCODE=6") << isp->out;
    ASSERT_TRUE(w.stopDevice());
    EXPECT_TRUE(w.dumpHoldsImage());
}

// Failures end with their status and the RESULT line; nothing waits for input.
TEST_F(Wine, FailuresGiveTheirExitStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> device;  // empty name list: no device at all
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"device that never answers", {"--silent"}, {Port(), "FULLAUTO"}, 3},
        {"port that does not exist", {}, {"9", "FULLAUTO"}, 2},
        {"writes corrupted", {"--corrupt-writes"}, {Port(), "FULLAUTO"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WineWorld w;
        ASSERT_TRUE(w.startDevice(c.device));
        const ProcessRun r = w.isp(c.args, nullptr, 240);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(LastLine(r.out), "RESULT=" + std::to_string(c.status) + " REGION=- EXITCODE=" +
                                       std::to_string(c.status))
            << r.out;
    }
}

// Arguments that select no port end at once with 2 and a line naming the argument.
TEST_F(Wine, StartArgumentsThatSelectNoPortEndAtOnce) {
    WineWorld w;
    for (const char* arg : {"0", "COM1", "257"}) {
        SCOPED_TRACE(arg);
        const auto started = std::chrono::steady_clock::now();
        const ProcessRun r = w.isp({arg, "FULLAUTO"}, nullptr, 60);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(std::string("\"") + arg + "\""), std::string::npos) << r.out;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    }
}

// A settings file that is not the administrators' own is not read: the warning says so whole
// (under Wine every file belongs to the user), and the run goes on with the built-in settings.
TEST_F(Wine, SettingsFileOthersMayWriteIsIgnoredWithTheWholeWarning) {
    WineWorld w;
    const fs::path conf = fs::path(Env("WINEPREFIX")) / "drive_c" / "ProgramData" / "isp" / "isp.conf";
    fs::create_directories(conf.parent_path());
    std::ofstream(conf) << "unattendedLimitMs = 1000\n";
    const ProcessRun r = w.isp({"9", "FULLAUTO"}, nullptr, 60);
    fs::remove(conf);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("isp.conf ignored: it must be a regular file owned by Administrators or SYSTEM and "
                         "writable by no one else; built-in settings are used"),
              std::string::npos)
        << r.out;
}

// A region letter travels in the whole exit code: a script reads it from %ERRORLEVEL%. A panel
// (type 19) with its region register set to W, updated to a version above the region's floor.
TEST_F(Wine, ExitCodeCarriesTheRegionLetter) {
    WineWorld w(19, "6.20");
    isp::Settings settings;
    isp::AddAccessDefaults(settings);
    ASSERT_TRUE(w.startDevice({"--entry-hex", Hex(isp::AccessBytes(settings, isp::access::Entry(19))), "--entry-baud",
                               "4800", "--wait-baud", "4800", "--entry-word", "0xFFB2", "--module-version", "5.00",
                               "--module-type", "19", "--region", "W", "--version", "2.00"},
                              true));
    const ProcessRun r = w.ispInBatchFile(Port() + " FULLAUTO");
    const uint32_t whole = 'W' * 256u + 6u;
    EXPECT_NE(r.out.find("RESULT=6 REGION=W EXITCODE=" + std::to_string(whole)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERRORLEVEL=" + std::to_string(whole)), std::string::npos) << r.out;
}

// The adapter is pulled in the middle of the writes: the session ends at once with the result of
// the programming stage.
TEST_F(Wine, DeviceGoneDuringTheWritesEndsAtOnce) {
    WineWorld w;
    ASSERT_TRUE(w.startDevice({}));
    const Interrupt gone{SIGCONT, [&] {
                             if (w.log().find("WRITE block=10 ") == std::string::npos) return false;
                             w.killDevice();
                             return true;
                         }};
    const ProcessRun r = w.isp({Port(), "FULLAUTO"}, &gone);
    ASSERT_GE(r.msAfterSignal, 0) << r.out;
    EXPECT_LT(r.msAfterSignal, 10000) << r.out;
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_EQ(LastLine(r.out), "RESULT=4 REGION=- EXITCODE=4") << r.out;
}

// Ctrl+C (Wine turns SIGINT into CTRL_C_EVENT) during the entry wait stops the session with 3;
// during the writes the pass that Stop cannot cut finishes first, so the device is never left
// half written, and the RESULT line still comes.
TEST_F(Wine, CtrlCStopsAtASafePoint) {
    {
        WineWorld w;
        ASSERT_TRUE(w.startDevice({"--silent"}));
        const auto started = std::chrono::steady_clock::now();
        const Interrupt ctrlC{SIGINT, [&] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(4); }};
        const ProcessRun r = w.isp({Port(), "FULLAUTO"}, &ctrlC);
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_EQ(LastLine(r.out), "RESULT=3 REGION=- EXITCODE=3") << r.out;
        EXPECT_LT(r.msAfterSignal, 10000) << r.out;
    }
    {
        WineWorld w;
        ASSERT_TRUE(w.startDevice({}));
        const Interrupt ctrlC{SIGINT, [&] { return w.log().find("WRITE block=10 ") != std::string::npos; }};
        const ProcessRun r = w.isp({Port(), "FULLAUTO"}, &ctrlC);
        ASSERT_GE(r.msAfterSignal, 0) << r.out;
        const std::string last = LastLine(r.out);
        ASSERT_EQ(last.rfind("RESULT=", 0), 0u) << r.out;
        ASSERT_TRUE(w.stopDevice());
        if (r.status == 6) EXPECT_TRUE(w.dumpHoldsImage());
        else EXPECT_NE(r.status, 5) << r.out;
    }
}

// Whether the device's log shows `then` after the first `first`.
bool LogShows(const WineWorld& w, const std::string& first, const std::string& then) {
    const std::string l = w.log();
    const size_t at = l.find(first);
    return at != std::string::npos && l.find(then, at + first.size()) != std::string::npos;
}

// USB modules on the simulated HID bus over TCP: the module that restarts into its update mode is
// taken up again under its new id and programmed; the reader with plain reports is programmed and
// finishes its new program.
TEST_F(Wine, UsbModulesAreProgrammedOverTheTcpBus) {
    isp::Settings settings;
    isp::AddAccessDefaults(settings);
    for (uint16_t type : {uint16_t{105}, uint16_t{138}}) {
        SCOPED_TRACE(type);
        WineWorld w(type);
        std::vector<std::string> device;
        if (type == 138) device = {"--hid-finish-ms", "5000"};
        else device = {"--hid-request-hex", Hex(isp::AccessBytes(settings, isp::access::Entry(type)))};
        ASSERT_TRUE(w.startHidBus(device));
        ASSERT_EQ(w.hidBus().rfind("tcp:127.0.0.1:", 0), 0u) << w.hidBus();
        const ProcessRun r = w.isp({"1", "FULLAUTO"}, nullptr, 240);
        EXPECT_EQ(r.status, 6) << r.out << "\ndevice log:\n" << w.log();
        EXPECT_EQ(LastLine(r.out), "RESULT=6 REGION=- EXITCODE=6") << r.out;
        EXPECT_NE(r.out.find("program successfully updated"), std::string::npos) << r.out;
        ASSERT_TRUE(w.stopDevice());
        EXPECT_TRUE(w.dumpHoldsImage());
        EXPECT_TRUE(LogShows(w, "BUS open hid-1", "BUS gone hid-1")) << w.log();
        EXPECT_TRUE(LogShows(w, "BUS gone hid-1", "BUS dev hid-2")) << w.log();
        if (type == 105) {
            EXPECT_TRUE(LogShows(w, "BUS dev hid-2", "BUS open hid-2")) << w.log();
        }
    }
}

// A module pulled out in the middle of the writes ends the run at once (4); one that comes back
// from its restart as another unit of the same type is not taken up in the second pass (3).
TEST_F(Wine, UsbModuleThatGoesOrChangesIsNotProgrammed) {
    isp::Settings settings;
    isp::AddAccessDefaults(settings);
    const std::string request = Hex(isp::AccessBytes(settings, isp::access::Entry(105)));
    struct Case {
        const char* name;
        std::vector<std::string> device;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"pulled out while written", {"--hid-pull-after", "40"}, 4, "Writing to memory"},
        {"back as another unit", {"--hid-back-serial", "SN-OTHER"}, 3, "Starting ISP mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WineWorld w(105);
        std::vector<std::string> device = {"--hid-request-hex", request};
        device.insert(device.end(), c.device.begin(), c.device.end());
        ASSERT_TRUE(w.startHidBus(device));
        const ProcessRun r = w.isp({"1", "FULLAUTO"}, nullptr, 240);
        EXPECT_EQ(r.status, c.status) << r.out << "\ndevice log:\n" << w.log();
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("program successfully updated"), std::string::npos) << r.out;
        ASSERT_TRUE(w.stopDevice());
        if (c.status == 4) {
            EXPECT_NE(w.log().find("BUS pulled out hid-2"), std::string::npos) << w.log();
        } else {
            EXPECT_NE(w.log().find("BUS dev hid-2 (USB module SN-OTHER)"), std::string::npos) << w.log();
            EXPECT_EQ(w.log().find("BUS open hid-2"), std::string::npos) << w.log();
        }
    }
}

// isp.exe reaches the simulated bus over loopback TCP only: a plain path (no Unix sockets on
// Windows) and any other host are refused with the reason, and the run goes on without the bus.
TEST_F(Wine, HidBusAddressesIspExeCannotUseAreRefused) {
    WineWorld w;
    struct Case {
        const char* address;
        const char* message;
    };
    const Case cases[] = {
        {"/tmp/hid.sock", "isp: the simulated HID bus at /tmp/hid.sock is refused: Windows has no Unix sockets; give "
                          "ISP_HID_BUS=tcp:127.0.0.1:<port>"},
        {"tcp:192.0.2.1:5000", "isp: the simulated HID bus at tcp:192.0.2.1:5000 is refused: 192.0.2.1 is not a "
                               "loopback address"},
        {"tcp:localhost:5000", "is not a numeric address (host names are not looked up)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const ProcessRun r = w.isp({"9", "FULLAUTO"}, {"ISP_UI=console", std::string("ISP_HID_BUS=") + c.address}, 60);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

}  // namespace
