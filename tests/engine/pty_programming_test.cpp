// The programming steps over a real pseudo-terminal, against the isp-devsim executable, in real
// time: identification with key load, erase, blank check, write, verify and compare.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/compare/compare.h"
#include "engine/programming.h"
#include "engine_fixture.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"
#include "platform/posix/poll_loop.h"
#include "platform/posix/random_posix.h"
#include "platform/posix/serial_posix.h"
#include "tools/devsim/profile.h"

namespace isp {
namespace {

namespace fs = std::filesystem;

// Writes in binary mode so no byte of the image is translated on its way to the simulator's
// --image file.
void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file as raw bytes. If the file cannot be opened, the stream yields nothing and
// the result is empty, which the size assertion on the dump then reports.
std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs the device simulator as a child process on port 1 of the test's own directory. Stop, or the
// destructor, ends it, so the child is reaped even when an assertion leaves the test early.
class PtyDevice {
public:
    PtyDevice(const fs::path& dir, const fs::path& image) : dir_(dir) {
        // The device starts in ISP mode waiting at 115200 bd, as the classic kind with type 5 and
        // holding `image`. Its ready, log and dump files all go into `dir`, where the test reads
        // them later.
        const std::vector<std::string> args = {
            ISP_DEVSIM_EXE,  "--ports-dir", dir.string(), "--port", "1",
            "--ready-file", (dir / "ready").string(), "--log", (dir / "log").string(),
            "--dump", (dir / "dump").string(), "--start", "isp", "--wait-baud", "115200",
            "--kind", "classic", "--type", "5", "--image", image.string()};
        // The pid is taken before fork so the child can end together with this process.
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            support::EndWithParent(parent);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            // execv returns only on failure. _exit(127) then ends the child at once, without
            // running the parent's exit handlers or test teardown in the copy.
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~PtyDevice() { Stop(); }
    // Checks for the ready file every 50 ms, 200 times, which gives the simulator about 10 s of
    // real time.
    bool WaitReady() {
        for (int i = 0; i < 200; ++i) {
            if (fs::exists(dir_ / "ready")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Ends the device; it writes its memory to the dump file.
    void Stop() {
        // pid_ is -1 after a stop and after a failed fork, so a second call, such as the
        // destructor after an explicit Stop, does nothing.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        // Waiting for the child means the dump file is complete before the test reads it, and no
        // zombie is left behind.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    fs::path dir_;
    pid_t pid_ = -1;
};

TEST(PtyProgramming, ProgramsTheClassicKindOverAPseudoTerminal) {
    const support::TempDir tmp("isp-engine-pty");
    ASSERT_FALSE(tmp.path().empty());
    const fs::path dir = tmp.path();
    // Both images are built from the same ident block but with seeds 1 and 2, so the device starts
    // with contents other than what the host will write.
    const auto ident = devsim::makeIdentBlock(5, "1.23");
    const auto& chip = *devsim::chipKind(devsim::kClassicKind);
    const std::vector<uint8_t> hostImage = devsim::makeImage(chip, &ident, 1);
    WriteFile(dir / "device.bin", devsim::makeImage(chip, &ident, 2));

    PtyDevice device(dir, dir / "device.bin");
    ASSERT_TRUE(device.WaitReady());

    PollLoop loop;
    PortMapSource ports;
    ports.portsDir = dir.string();
    PosixSerialSystem serial(loop, ports);
    test::RecordingUi ui;
    test::NoHid hid;
    OsRandom random;
    test::NoResources resources;
    Platform platform{loop, serial, hid, random, ui, resources, "/nonexistent/isp"};
    Context ctx(platform, Settings{});
    ctx.session.deviceType = 5;
    ctx.loader.chipKind = ChipKind::Classic;
    ctx.loader.packageLength = 32772;
    // Copies into the start of the work image, which must be at least as large as hostImage.
    std::copy(hostImage.begin(), hostImage.end(), ctx.loader.workImage.begin());

    // COM1 reaches the simulator's port 1 through the ports directory. The value 1 opens the port
    // at 115200 bd, as in SimBench::Start.
    ASSERT_TRUE(ctx.rs.RSopen("COM1", 1, 'N'));
    ModuleIdentity id;
    // Order matters: each step relies on the link state the previous one left.
    ASSERT_TRUE(SyncSession(ctx));
    ASSERT_TRUE(IdentifyModule(ctx, id));
    ASSERT_TRUE(ShowModuleVersion(ctx, id));
    ASSERT_TRUE(ReadDeviceIdentity(ctx));
    EXPECT_EQ(ProgramPass(ctx), PassResult::Programmed);
    EXPECT_TRUE(Compare_uP(ctx, "Comparing", false));
    EXPECT_FALSE(ctx.link.aborted);
    ctx.rs.RSdone();

    // The dump exists only once the device has ended, so it is read after Stop.
    device.Stop();
    const std::vector<uint8_t> memory = ReadFile(dir / "dump");
    ASSERT_GE(memory.size(), 32768u);
    // Only the first 32768 bytes of the dump are compared with the host image.
    EXPECT_TRUE(std::equal(hostImage.begin(), hostImage.begin() + 32768, memory.begin()));
    const std::vector<uint8_t> logBytes = ReadFile(dir / "log");
    const std::string log(logBytes.begin(), logBytes.end());
    // The device log shows that key loading and erasing really ran on the device.
    EXPECT_NE(log.find("KEY ( ok"), std::string::npos);
    EXPECT_NE(log.find("ERASE (0x6B) ok"), std::string::npos);
}

}  // namespace
}  // namespace isp
