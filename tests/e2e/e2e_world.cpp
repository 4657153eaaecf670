/*
 * Sets up and drives one end-to-end world. The constructor lays out the port and state folders in
 * a temporary directory, builds the demo image of the world's type and writes isp-demo with that
 * image appended. A device command line is built in three layers: the caller's options, then the
 * per-port options in launchDevice, then the ready file in launch. launch starts the process,
 * records its pid in devices_ and polls for the ready file. A stopped port keeps pid 0, so
 * stopping it again succeeds without sending a signal, and the destructor stops whatever still
 * runs.
 */
#include "tests/e2e/e2e_world.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/support/run_files.h"

namespace isp::e2e {

using support::ReadFile;
using support::WriteFile;

World::World(uint16_t type) : type_(type) {
    dir_ = tmp_.path();
    fs::create_directory(dir_ / "ports");
    fs::create_directory(dir_ / "state");
    // image_ must be set before writeProgram, which appends it. dumpHoldsImage later compares
    // device memory against this same image, and the fixed version and seed give every world of
    // one type the same image.
    image_ = DemoImage(type_, "2.04", 1);
    writeProgram("isp-demo", {image_});
}

World::~World() { stopDevices(); }

// Builds a kind-17 image whose content comes from seed. If the build fails, the EXPECT records the
// failure and whatever image holds is still returned, so the test goes on.
pack::Bytes World::DemoImage(uint16_t type, const std::string& version, uint32_t seed) {
    pack::DemoImage demo;
    demo.type = type;
    demo.version = version;
    demo.kind = KindNumber(17);
    demo.fill = pack::Fill::Random;
    demo.seed = seed;
    pack::Bytes image;
    std::string error;
    EXPECT_TRUE(pack::BuildDemoImage(demo, image, error)) << error;
    return image;
}

// Takes the built isp binary as raw bytes and has the packer append the images. The result is
// written into the world and given owner read, write and execute permission so the world can run
// it. A failed build is recorded but the file is still written.
void World::writeProgram(const std::string& name, const std::vector<pack::Bytes>& images) const {
    const std::string program = ReadFile(kBin / "isp");
    pack::Bytes file;
    std::string error;
    EXPECT_TRUE(pack::BuildProgramFile(std::vector<uint8_t>(program.begin(), program.end()), images, file, error))
        << error;
    WriteFile(dir_ / name, file);
    fs::permissions(dir_ / name, fs::perms::owner_all);
}

fs::path World::otherImage(const std::string& version, uint32_t seed) const {
    // The file is named after the version only, so a second call with the same version overwrites
    // the first file.
    const fs::path file = dir_ / ("image-" + version);
    WriteFile(file, DemoImage(type_, version, seed));
    return file;
}

::testing::AssertionResult World::startDevice(const std::vector<std::string>& extra, int port) {
    // The device wrapper gets the simulator's path and "1" as its first arguments. The caller's
    // options follow, and launchDevice then appends the per-port ones.
    std::vector<std::string> argv = {(kBin / "isp-demo-device").string(), (kBin / "isp-devsim").string(), "1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return launchDevice(std::move(argv), port);
}

::testing::AssertionResult World::startPlainDevice(uint16_t type, const std::vector<std::string>& extra, int port) {
    std::vector<std::string> argv = {(kBin / "isp-devsim").string(), "--type", std::to_string(type)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return launchDevice(std::move(argv), port);
}

::testing::AssertionResult World::launchDevice(std::vector<std::string> argv, int port) {
    // Every port gets files of its own. For example, port 2 gives "--port 2", log2 and dump2, so
    // several devices in one world never share a log or a dump.
    const std::string n = std::to_string(port);
    const std::vector<std::string> common = {"--kind", "17", "--ports-dir", (dir_ / "ports").string(), "--port", n,
                                             "--log", (dir_ / ("log" + n)).string(), "--dump", dumpPath(port).string()};
    argv.insert(argv.end(), common.begin(), common.end());
    return launch(std::move(argv), port);
}

::testing::AssertionResult World::launch(std::vector<std::string> argv, int port) {
    // The old ready file is removed first, so a leftover from an earlier device on this port
    // cannot count as this one being up.
    const fs::path ready = dir_ / ("ready" + std::to_string(port));
    fs::remove(ready);
    argv.insert(argv.end(), {"--ready-file", ready.string()});
    // Only one process per port: any device still on it is stopped first, and the result of that
    // stop is discarded.
    stopDevice(port);
    devices_[port] = support::StartQuiet(argv);
    // Polls every 10 ms, 1000 times, so a device has about ten seconds to write its ready file. On
    // a timeout the pid stays in devices_, so stopDevice or the destructor still ends it.
    for (int i = 0; i < 1000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fs::exists(ready)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the simulated device on COM" << port << " did not come up";
}

void World::killDevice(int port) {
    const auto d = devices_.find(port);
    // An unknown port, or one already stopped (pid 0), is left alone.
    if (d == devices_.end() || d->second <= 0) return;
    kill(d->second, SIGKILL);
    // Reaping the child keeps it from staying a zombie. The pid is then zeroed so later stops skip
    // this port.
    waitpid(d->second, nullptr, 0);
    d->second = 0;
}

::testing::AssertionResult World::stopDevice(int port) {
    const auto d = devices_.find(port);
    // An unknown or already stopped port counts as a success.
    if (d == devices_.end() || d->second <= 0) return ::testing::AssertionSuccess();
    kill(d->second, SIGTERM);
    int st = 0;
    const pid_t got = waitpid(d->second, &st, 0);
    d->second = 0;
    // Success needs a normal exit with status 0. A death by signal or a non-zero exit reports the
    // raw wait status. The pid is zeroed either way.
    if (got > 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the simulated device on COM" << port << " ended with wait status " << st;
}

void World::stopDevices() {
    // Results are dropped here. The entries stay in the map with pid 0.
    for (auto& [port, pid] : devices_) (void)stopDevice(port);
}

std::string World::log(int port) const { return ReadFile(dir_ / ("log" + std::to_string(port))); }

std::string World::dump(int port) const { return ReadFile(dumpPath(port)); }

::testing::AssertionResult World::dumpHoldsImage(int port) const {
    const std::string d = dump(port);
    // Only the first kImageBytes (50 × 128 = 6400) bytes are compared, so a longer dump still
    // passes. The failure message names the first offset that differs.
    if (d.size() < kImageBytes) return ::testing::AssertionFailure() << "dump of " << d.size() << " bytes";
    for (size_t i = 0; i < kImageBytes; ++i)
        if (static_cast<uint8_t>(d[i]) != image_[i])
            return ::testing::AssertionFailure() << "memory differs from the image at " << i;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult World::logShows(const std::string& first, const std::string& then, int limitS,
                                           int port) const {
    // Re-reads the whole log every 10 ms. Only the first occurrence of first counts, and then must
    // start after its end. With first "A" and then "B", the log "A x B" passes, but "B A" never
    // does. A timeout returns the whole log in the message.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitS);
    for (;;) {
        const std::string l = log(port);
        const size_t at = l.find(first);
        if (at != std::string::npos && l.find(then, at + first.size()) != std::string::npos)
            return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= deadline)
            return ::testing::AssertionFailure() << "no " << then << " after " << first << " in the device log:\n" << l;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

::testing::AssertionResult World::startHidBus(const std::vector<std::string>& extra, bool tcp) {
    std::vector<std::string> argv = {(kBin / "isp-devsim").string(), "--hid-bus",
                                     tcp ? "tcp:127.0.0.1:0" : (dir_ / "hid.sock").string(),
                                     "--hid-type", std::to_string(type_), "--type", std::to_string(type_),
                                     "--module-type", std::to_string(type_), "--version", "2.00"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"--kind", "17", "--log", (dir_ / "log1").string(), "--dump", dumpPath(1).string()});
    const ::testing::AssertionResult up = launch(std::move(argv), 1);
    // The ready file holds the address the bus announced. Trailing newlines are stripped so
    // hidBus() can be put straight into ISP_HID_BUS.
    std::string announced = ReadFile(dir_ / "ready1");
    while (!announced.empty() && announced.back() == '\n') announced.pop_back();
    hidBus_ = announced;
    return up;
}

std::vector<std::string> World::env() const {
    // ISP_PORTS_DIR points the program at the simulated ports. XDG_STATE_HOME and HOME inside the
    // world keep the audit database at auditDb(). The offscreen platform lets a Qt front end start
    // without a display.
    return {"ISP_UI=console", "ISP_PORTS_DIR=" + (dir_ / "ports").string(),
            "XDG_STATE_HOME=" + (dir_ / "state").string(), "HOME=" + dir_.string(), "QT_QPA_PLATFORM=offscreen"};
}

ProcessRun World::isp(const std::string& program, const std::string& port, const Interrupt* interrupt,
                      const std::string& mode, size_t keepBytes) {
    // The program gets at most 120 s. keepBytes is handed through to Spawn unchanged.
    return support::Spawn({(dir_ / program).string(), port, mode}, env(), 120, interrupt, keepBytes);
}

ProcessRun World::ispApart(const std::string& program, const std::string& port, const std::vector<std::string>& extra,
                           const Interrupt* interrupt) {
    // The mode is always FULLAUTO, and the extra arguments come after it.
    std::vector<std::string> argv = {(dir_ / program).string(), port, "FULLAUTO"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return support::SpawnApart(argv, env(), 120, interrupt);
}

ProcessRun World::ispOnHidBus(const std::string& program) {
    std::vector<std::string> e = env();
    // Uses port "1" and twice the usual time limit, 240 s.
    e.push_back("ISP_HID_BUS=" + hidBus());
    return support::Spawn({(dir_ / program).string(), "1", "FULLAUTO"}, e, 240);
}

std::unique_ptr<ConsoleRun> World::attended(const std::string& program, const std::vector<std::string>& extraEnv) const {
    std::vector<std::string> e = env();
    e.insert(e.end(), extraEnv.begin(), extraEnv.end());
    return std::make_unique<ConsoleRun>(std::vector<std::string>{(dir_ / program).string()}, e);
}

ProcessRun World::tool(const std::string& name, const std::vector<std::string>& args, int limitS,
                       const Interrupt* interrupt) const {
    // Tools come from the build directory, not from the world. Only the environment is the
    // world's.
    std::vector<std::string> argv = {(kBin / name).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return support::SpawnApart(argv, env(), limitS, interrupt);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search restarts one character after each match, so overlapping matches all count. For
    // example, "aa" occurs twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

void Check(const RunCase& c) {
    SCOPED_TRACE(c.name);
    // A fresh world for each row keeps its ports, logs and audit state apart from every other row.
    World w(c.type);
    ASSERT_TRUE(c.plain ? w.startPlainDevice(c.type, c.device) : w.startDevice(c.device));
    const ProcessRun r = w.isp("isp-demo", c.port, nullptr, c.mode);
    // The device is stopped before its log is read, so the log is complete and the dump is
    // written. A device that ends with a non-zero status fails the case here.
    ASSERT_TRUE(w.stopDevice());
    const std::string log = w.log();
    EXPECT_EQ(r.status, c.status) << r.out << "\ndevice log:\n" << log;
    // The RESULT line is checked only when both statuses are non-negative and the expected one is
    // at most 6. For status 4, the output's last line must begin "RESULT=4".
    if (r.status >= 0 && c.status >= 0 && c.status <= 6) {
        const std::string result = "RESULT=" + std::to_string(c.status);
        EXPECT_EQ(support::LastLine(r.out).rfind(result, 0), 0u) << r.out;
    }
    for (const std::string& part : c.output) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
    // The steps must appear in order, each searched from the end of the previous match. For
    // example, steps "X" and "X" need two separate occurrences. The first step not found is
    // reported, and the rest are not checked.
    size_t at = 0;
    for (const std::string& step : c.logSteps) {
        at = log.find(step, at);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no " << step << " in order in the device log:\n" << log;
            break;
        }
        at += step.size();
    }
    if (c.holdsImage) {
        EXPECT_TRUE(w.dumpHoldsImage());
    }
}

}  // namespace isp::e2e
