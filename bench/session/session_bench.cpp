// Whole update sessions and where their time goes.
//
//  1. In virtual time over the simulated line, which paces every byte both ways at the line rate,
//     with the simulated device: the demo session (type 1, chip kind 17, erased memory) and a 2 MB
//     image (chip kind 15) at 115200 bd. For each: the session time; the wire time (every byte
//     both ways at its line setting, from a tap on the simulated line); the device's modelled
//     delays (from the device model); the pauses the protocol prescribes (the link's fixed waits:
//     drains, discards, wake-up pauses, fixed waits, timed by link-time wrappers around the link's wait
//     functions, see CMakeLists.txt); the ratio of the session time to their sum; the time that
//     none of them covers; and the host processor time per second of session.
//  2. The demo session over a real pseudo-terminal against isp-devsim (paced at the line rate),
//     when build/isp and build/isp-devsim exist: wall time, the program's processor time, and both
//     as ratios; and the processor time of the session alone, without what starting the program
//     costs (loading the shared libraries, the package scan), measured by a run without a port.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "families/access_constants.h"
#include "engine/context.h"
#include "engine/ispmod.h"
#include "engine/session.h"
#include "tests/support/virtual_world.h"
#include "tools/devsim/chip_kind.h"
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

// A stretch of virtual time, in nanoseconds.
struct Span {
    uint64_t from, to;
};

uint64_t Total(const std::vector<Span>& v) {
    uint64_t t = 0;
    for (const Span& s : v) t += s.to - s.from;
    return t;
}

// The length of the union of the spans.
uint64_t Covered(std::vector<Span> v) {
    std::sort(v.begin(), v.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    uint64_t t = 0, end = 0;
    for (const Span& s : v) {
        const uint64_t from = std::max(s.from, end);
        if (s.to > from) t += s.to - from;
        end = std::max(end, s.to);
    }
    return t;
}

// The stretches of [from, to) that no span covers, longest first.
std::vector<Span> Gaps(std::vector<Span> v, uint64_t from, uint64_t to) {
    std::sort(v.begin(), v.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    std::vector<Span> gaps;
    uint64_t end = from;
    for (const Span& s : v) {
        if (s.from > end) gaps.push_back({end, std::min(s.from, to)});
        end = std::max(end, s.to);
    }
    if (end < to) gaps.push_back({end, to});
    std::sort(gaps.begin(), gaps.end(), [](const Span& a, const Span& b) { return a.to - a.from > b.to - b.from; });
    return gaps;
}

// The link's fixed waits as they happen: each outermost wait is a span, tallied by its kind.
struct PauseTap {
    sim::VirtualLoop* loop = nullptr;
    int depth = 0;
    uint64_t start = 0;
    std::vector<Span> spans;
    std::map<std::string, std::pair<uint64_t, uint64_t>> kinds;  // kind -> count, ns
};
PauseTap g_pauses;

class PauseScope {
public:
    explicit PauseScope(std::string kind) : kind_(std::move(kind)) {
        if (g_pauses.loop && g_pauses.depth++ == 0) g_pauses.start = g_pauses.loop->nowUs() * 1000;
    }
    ~PauseScope() {
        if (!g_pauses.loop || --g_pauses.depth != 0) return;
        const uint64_t end = g_pauses.loop->nowUs() * 1000;
        g_pauses.spans.push_back({g_pauses.start, end});
        auto& k = g_pauses.kinds[kind_];
        ++k.first;
        k.second += end - g_pauses.start;
    }
    PauseScope(const PauseScope&) = delete;
    PauseScope& operator=(const PauseScope&) = delete;

private:
    std::string kind_;
};

}  // namespace

// Link-time wrappers (-Wl,--wrap): isp::WaitMs, isp::DrainLink, isp::DiscardFor and
// isp::TAMRS::RSclear, called from the engine and the frame layer, pass through these.
extern "C" {
void __real__ZN3isp6WaitMsERNS_11LinkContextEj(LinkContext& ctx, uint32_t ms);
void __real__ZN3isp9DrainLinkERNS_11LinkContextE(LinkContext& ctx);
void __real__ZN3isp5TAMRS7RSclearEt(TAMRS* rs, uint16_t ms);
void __real__ZN3isp10DiscardForERNS_11LinkContextEj(LinkContext& ctx, uint32_t ms);

void __wrap__ZN3isp6WaitMsERNS_11LinkContextEj(LinkContext& ctx, uint32_t ms) {
    PauseScope scope("fixed wait " + std::to_string(ms) + " ms");
    __real__ZN3isp6WaitMsERNS_11LinkContextEj(ctx, ms);
}
void __wrap__ZN3isp9DrainLinkERNS_11LinkContextE(LinkContext& ctx) {
    PauseScope scope("drain until quiet");
    __real__ZN3isp9DrainLinkERNS_11LinkContextE(ctx);
}
void __wrap__ZN3isp10DiscardForERNS_11LinkContextEj(LinkContext& ctx, uint32_t ms) {
    PauseScope scope("discard " + std::to_string(ms) + " ms");
    __real__ZN3isp10DiscardForERNS_11LinkContextEj(ctx, ms);
}
void __wrap__ZN3isp5TAMRS7RSclearEt(TAMRS* rs, uint16_t ms) {
    PauseScope scope("drain " + std::to_string(ms) + " ms");
    __real__ZN3isp5TAMRS7RSclearEt(rs, ms);
}
}

namespace {

// The module program the session may load, as the program carries it.
class Resources : public IResources {
public:
    bool find(const std::string& name, std::string& bytes) const override {
        if (name != kIspModName) return false;
        bytes = IspModResource();
        return true;
    }
};

pack::Bytes DemoImage(uint16_t type = 1, int kind = 17) {
    pack::DemoImage demo;
    demo.type = type;
    demo.version = "2.04";
    demo.kind = KindNumber(kind);
    demo.fill = pack::Fill::Random;
    pack::Bytes image;
    std::string error;
    pack::BuildDemoImage(demo, image, error);
    // The stored table holds the device's check value of each block, as in a real image.
    if (const devsim::ChipKindInfo* k = devsim::chipKind(kind)) devsim::fillStoredTables(image, *k);
    return image;
}

void WriteFile(const fs::path& p, const pack::Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct SessionCase {
    const char* name;
    uint16_t type;
    int kind;
    devsim::DeviceProfile (*device)(const Settings&);
};

// Type 1: the standard entry at 4800 bd, then the session at the rate the host asks for.
devsim::DeviceProfile DemoDevice(const Settings& s) {
    devsim::DeviceProfile p = devsim::DeviceProfile::standardEntry(17, 1, 4800, AccessBytes(s, access::Entry("1")));
    p.entryWord = 0xFFB2;
    return p;
}

// Type 63: a module string at 115200 bd, the prompt and the whole session at that rate.
devsim::DeviceProfile LargeDevice(const Settings& s) {
    devsim::DeviceProfile p = devsim::DeviceProfile::forKind(15);
    p.typeCode = 63;
    p.entryBauds = {};
    p.identBlock = devsim::makeIdentBlock(63, "2.00");
    p.moduleString.text = AccessBytes(s, access::Entry(63));
    p.moduleString.baud = 115200;
    p.moduleString.handshake = false;
    p.waitBaud = 115200;
    return p;
}

double Seconds(uint64_t ns) { return static_cast<double>(ns) / 1e9; }

// Runs one session in virtual time and reports where its time went; returns its duration (s).
double VirtualRun(const fs::path& dir, const SessionCase& c) {
    pack::Bytes file;
    std::string error;
    pack::BuildProgramFile(pack::Bytes(4096, 0x5A), {DemoImage(c.type, c.kind)}, file, error);
    WriteFile(dir / "program", file);

    Settings settings;
    AddAccessDefaults(settings);
    support::VirtualWorld<support::QuietUi, sim::SimHidBus, support::LcgRandom, Resources> world(
        (dir / "program").string(), settings);
    sim::VirtualLoop& loop = world.loop;
    Context& ctx = *world.context;
    devsim::SimDevice device(loop, world.ports, "COM1", c.device(settings));

    std::vector<Span> wire, delays;
    uint64_t toDevice = 0, toHost = 0;
    device.line().wireTap = [&](bool down, uint64_t from, uint64_t to) {
        wire.push_back({from, to});
        ++(down ? toDevice : toHost);
    };
    device.model().setDelaySink([&](uint64_t from, uint64_t to) { delays.push_back({from * 1000, to * 1000}); });
    g_pauses = PauseTap{};
    g_pauses.loop = &loop;

    ctx.rs.PortName = "COM1";
    ctx.loader.programCursor = 1;
    ctx.session.unattended = true;
    const uint64_t start = loop.nowUs() * 1000;
    const double cpu0 = CpuSeconds();
    Programowanie(ctx);
    const double cpu = CpuSeconds() - cpu0;
    const uint64_t end = loop.nowUs() * 1000;
    g_pauses.loop = nullptr;
    // What the session left on the wire or scheduled after its end is not part of it.
    for (auto* v : {&wire, &delays, &g_pauses.spans})
        for (Span& s : *v) s = {std::clamp(s.from, start, end), std::clamp(s.to, start, end)};

    const double session = Seconds(end - start);
    const uint64_t wireNs = Total(wire), delayNs = Total(delays), pauseNs = Total(g_pauses.spans);
    const double sum = Seconds(wireNs + delayNs + pauseNs);
    std::vector<Span> all = wire;
    all.insert(all.end(), delays.begin(), delays.end());
    all.insert(all.end(), g_pauses.spans.begin(), g_pauses.spans.end());
    const double covered = Seconds(Covered(all));

    std::printf("%s: result %u, %u blocks written\n", c.name, ctx.session.exitCode & 0xFF,
                static_cast<unsigned>(device.model().counters().blockWrites));
    std::printf("  session time      %9.3f s (virtual)\n", session);
    std::printf("  wire time         %9.3f s (%llu bytes to the device, %llu to the host, each at its line setting)\n",
                Seconds(wireNs), static_cast<unsigned long long>(toDevice), static_cast<unsigned long long>(toHost));
    std::printf("  device delays     %9.3f s (modelled: turnarounds, erase/write/check times, prompt delays)\n",
                Seconds(delayNs));
    std::printf("  prescribed pauses %9.3f s\n", Seconds(pauseNs));
    for (const auto& [kind, t] : g_pauses.kinds)
        std::printf("      %-24s x%-6llu %9.3f s\n", kind.c_str(), static_cast<unsigned long long>(t.first),
                    Seconds(t.second));
    std::printf("  sum               %9.3f s (a millisecond in two of them counts twice)\n", sum);
    std::printf("  covered by any    %9.3f s = %.3f of the session (each millisecond once); by none %.3f s\n",
                covered, session > 0 ? covered / session : 0.0, session - covered);
    const std::vector<Span> gaps = Gaps(all, start, end);
    for (size_t i = 0; i < gaps.size() && i < 5 && gaps[i].to - gaps[i].from >= 1'000'000; ++i)
        std::printf("      uncovered at %8.3f s for %7.3f ms\n", Seconds(gaps[i].from - start),
                    static_cast<double>(gaps[i].to - gaps[i].from) / 1e6);
    std::printf("  host processor    %9.3f s = %.2f ms per second of session\n", cpu,
                session > 0 ? cpu * 1000 / session : 0.0);
    return session;
}

// Runs `program 1 FULLAUTO` with the console front end over the ports of `ports`; returns its exit
// status and processor time (user + system).
int RunProgram(const fs::path& program, const fs::path& ports, double& cpu) {
    const pid_t host = fork();
    if (host == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("ISP_UI", "console", 1);
        setenv("ISP_PORTS_DIR", ports.c_str(), 1);
        execl(program.c_str(), program.filename().c_str(), "1", "FULLAUTO", nullptr);
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(host, &status, 0, &ru);
    cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

    // What starting and ending the program costs without a session: the same program and
    // package scan with no port to open (the least of three runs).
    fs::create_directory(dir / "no-ports");
    double startCpu = 1e9;
    for (int i = 0; i < 3; ++i) {
        double c = 0;
        RunProgram(dir / "isp-demo", dir / "no-ports", c);
        startCpu = std::min(startCpu, c);
    }

    const auto t0 = std::chrono::steady_clock::now();
    double cpu = 0;
    const int status = RunProgram(dir / "isp-demo", dir / "ports", cpu);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kill(device, SIGTERM);
    waitpid(device, nullptr, 0);
    std::printf("pty run:      exit status %d, wall %.2f s = %.2f x the virtual session time\n", status, wall,
                wireSeconds > 0 ? wall / wireSeconds : 0.0);
    std::printf("              host processor %.3f s = %.2f %% of one core over the run\n", cpu,
                wall > 0 ? 100.0 * cpu / wall : 0.0);
    const double session = std::max(0.0, cpu - startCpu);
    std::printf("              of which start-up and exit %.3f s (a run without a port); the session\n"
                "              alone %.3f s = %.2f %% of one core\n",
                startCpu, session, wall > 0 ? 100.0 * session / wall : 0.0);
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/isp-bench-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const SessionCase cases[] = {
        {"demo session (type 1, kind 17)", 1, 17, DemoDevice},
        {"2 MB image (type 63, kind 15) at 115200 bd", 63, 15, LargeDevice},
    };
    const double demo = VirtualRun(dir, cases[0]);
    VirtualRun(dir, cases[1]);
    PtyRun(dir, demo);
    fs::remove_all(dir);
    return 0;
}
