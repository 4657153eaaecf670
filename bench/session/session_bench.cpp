// Whole update session of the demo device (type 1, chip kind 17, erased memory):
//  1. in virtual time over the simulated line, which paces every byte at the line rate: the
//     session's virtual duration is its wire-bound duration; the host processor time of the run
//     is measured;
//  2. over a real pseudo-terminal against isp-devsim (paced at the line rate), when build/isp and
//     build/isp-devsim exist: wall time, the program's processor time, and both as ratios.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "families/access_constants.h"
#include "engine/session.h"
#include "tests/support/virtual_world.h"
#include "tools/devsim/sim_device.h"
#include "tools/isp-pack/packtool.h"

namespace fs = std::filesystem;
using namespace isp;

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

pack::Bytes DemoImage() {
    pack::DemoImage demo;
    demo.type = 1;
    demo.version = "2.04";
    demo.kind = KindNumber(17);
    demo.fill = pack::Fill::Random;
    pack::Bytes image;
    std::string error;
    pack::BuildDemoImage(demo, image, error);
    return image;
}

void WriteFile(const fs::path& p, const pack::Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Returns the session's virtual (wire-paced) duration in seconds.
double VirtualRun(const fs::path& dir) {
    const pack::Bytes image = DemoImage();
    pack::Bytes file;
    std::string error;
    pack::BuildProgramFile(pack::Bytes(4096, 0x5A), {image}, file, error);
    WriteFile(dir / "program", file);

    Settings settings;
    AddAccessDefaults(settings);
    support::VirtualWorld<support::QuietUi, sim::SimHidBus, support::LcgRandom> world((dir / "program").string(), settings);
    sim::VirtualLoop& loop = world.loop;
    Context& ctx = *world.context;

    devsim::DeviceProfile p =
        devsim::DeviceProfile::standardEntry(17, 1, 4800, AccessBytes(settings, access::Entry("1")));
    p.entryWord = 0xFFB2;
    devsim::SimDevice device(loop, world.ports, "COM1", p);

    ctx.rs.PortName = "COM1";
    ctx.loader.programCursor = 1;
    ctx.session.unattended = true;
    const uint64_t start = loop.nowUs();
    const double cpu0 = CpuSeconds();
    Programowanie(ctx);
    const double cpu = CpuSeconds() - cpu0;
    const double virt = static_cast<double>(loop.nowUs() - start) / 1e6;
    std::printf("virtual run:  result %u, wire-paced duration %.2f s, host processor %.3f s (%.1f ms per wire second)\n",
                ctx.session.exitCode, virt, cpu, virt > 0 ? cpu * 1000 / virt : 0.0);
    return virt;
}

void PtyRun(const fs::path& dir, double wireSeconds) {
    const fs::path bin = ISP_BINARY_DIR;
    if (!fs::exists(bin / "isp") || !fs::exists(bin / "isp-devsim") || !fs::exists(bin / "isp-demo-device")) {
        std::printf("pty run: skipped (build isp, isp-devsim and isp-demo-device first)\n");
        return;
    }
    std::ifstream in(bin / "isp", std::ios::binary);
    const pack::Bytes program((std::istreambuf_iterator<char>(in)), {});
    pack::Bytes file;
    std::string error;
    pack::BuildProgramFile(program, {DemoImage()}, file, error);
    WriteFile(dir / "isp-demo", file);
    fs::permissions(dir / "isp-demo", fs::perms::owner_all);
    fs::create_directory(dir / "ports");

    const pid_t device = fork();
    if (device == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl((bin / "isp-demo-device").c_str(), "isp-demo-device", (bin / "isp-devsim").c_str(), "1", "--kind",
              "17", "--pace", "--ports-dir", (dir / "ports").c_str(), "--port", "1", "--ready-file",
              (dir / "ready").c_str(), nullptr);
        _exit(127);
    }
    for (int i = 0; i < 500 && !fs::exists(dir / "ready"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const auto t0 = std::chrono::steady_clock::now();
    const pid_t host = fork();
    if (host == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("ISP_UI", "console", 1);
        setenv("ISP_PORTS_DIR", (dir / "ports").c_str(), 1);
        execl((dir / "isp-demo").c_str(), "isp-demo", "1", "FULLAUTO", nullptr);
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(host, &status, 0, &ru);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kill(device, SIGTERM);
    waitpid(device, nullptr, 0);
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::printf("pty run:      exit status %d, wall %.2f s = %.2f x the wire-paced duration\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, wall, wireSeconds > 0 ? wall / wireSeconds : 0.0);
    std::printf("              host processor %.3f s = %.2f %% of one core over the session\n", cpu,
                wall > 0 ? 100.0 * cpu / wall : 0.0);
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/isp-bench-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const double wire = VirtualRun(dir);
    PtyRun(dir, wire);
    fs::remove_all(dir);
    return 0;
}
