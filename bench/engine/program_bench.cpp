// Writes and verifies a 2 MB image (package length 2145860) against the simulated device on a line
// paced at 115200 bd, in virtual time, and reports:
//   - the session time of the programming pass as a ratio to the protocol's wire time (every byte
//     that crossed the line, both ways, at 10 bits each, counted by the simulated line);
//   - the host processor time per 128-byte block: the process CPU time of the run, split by the
//     share of the run spent outside the event loop's waits (inside them run the simulated line and
//     device).
//
// Usage: isp_bench_engine [--quick]   (--quick: 1024 written blocks instead of all 16256)
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "engine/compare/compare.h"
#include "sim_bench.h"

namespace {

using isp::test::SimBench;
namespace ds = isp::devsim;

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The virtual loop, timing what runs inside its waits: the simulated line and device, which are
// not host code.
class TimedLoop : public isp::sim::VirtualLoop {
public:
    void pump(uint32_t maxMs) override {
        const double t0 = Now();
        VirtualLoop::pump(maxMs);
        inside += Now() - t0;
    }
    void sleepMs(uint32_t ms) override {
        const double t0 = Now();
        VirtualLoop::sleepMs(ms);
        inside += Now() - t0;
    }
    double inside = 0;
};

struct Result {
    bool ok = false;
    double sessionS = 0, wireS = 0;
    uint64_t toDevice = 0, toHost = 0;
    uint32_t blocksWritten = 0;
    double totalCpuPerBlockUs = 0;  // process CPU time: host, simulated line and device
    double hostPerBlockUs = 0;      // outside the loop's waits: the host code
    double simPerBlockUs = 0;       // inside the waits: the simulated line and device
};

Result Run(bool instantDevice, bool quick) {
    constexpr int kKind = 15;
    const isp::ChipRow& row = *isp::ChipRowByNumber(kKind);
    std::set<uint32_t> blank;
    if (quick)
        for (uint32_t b = 1024; b < row.blocks; ++b) blank.insert(b);

    auto loopOwner = std::make_unique<TimedLoop>();
    TimedLoop& loop = *loopOwner;
    SimBench bench(std::move(loopOwner));
    bench.Load(kKind, 5, SimBench::MakeImage(kKind, 3, blank));
    ds::DeviceProfile p = SimBench::Profile(kKind);
    p.image = SimBench::MakeImage(kKind, 4);
    if (instantDevice) {
        p.turnaroundUs = 0;
        p.writeBlockUs = 0;
        p.eraseMs = 0;
        p.eraseTicks = 0;
        p.blankCheckMs = 0;
    }
    Result r;
    if (!bench.Start(p) || !bench.Identify()) return r;

    isp::sim::SimLine& line = bench.dev->line();
    const uint64_t toDevice0 = line.bytesToDevice, toHost0 = line.bytesToHost;
    const uint64_t t0 = loop.nowUs();
    const double cpu0 = CpuSeconds();
    const double wall0 = Now();
    loop.inside = 0;

    r.ok = isp::ProgramPass(bench.ctx) == isp::PassResult::Programmed && bench.MemoryHoldsImage(kKind);

    const double cpu = CpuSeconds() - cpu0;
    const double wall = Now() - wall0;
    r.sessionS = double(loop.nowUs() - t0) * 1e-6;
    r.toDevice = line.bytesToDevice - toDevice0;
    r.toHost = line.bytesToHost - toHost0;
    r.wireS = double(r.toDevice + r.toHost) * 10.0 / 115200.0;
    r.blocksWritten = static_cast<uint32_t>(bench.LogLines("WRITE").size());
    const double perBlock = 1e6 / double(row.blocks);  // each block is written (or skipped) and verified
    r.totalCpuPerBlockUs = cpu * perBlock;
    // The process CPU time split by the share of the run spent outside and inside the waits.
    const double hostShare = wall > 0 ? (wall - loop.inside) / wall : 0;
    r.hostPerBlockUs = cpu * hostShare * perBlock;
    r.simPerBlockUs = cpu * (1 - hostShare) * perBlock;
    return r;
}

void Report(const char* title, const Result& r) {
    std::printf("%s\n", title);
    std::printf("  result            %s, %u blocks written, 16256 verified\n",
                r.ok ? "programmed and verified" : "FAILED", r.blocksWritten);
    std::printf("  bytes on the line %llu to the device, %llu to the host\n",
                static_cast<unsigned long long>(r.toDevice), static_cast<unsigned long long>(r.toHost));
    std::printf("  wire time         %.2f s (10 bits per byte at 115200 bd)\n", r.wireS);
    std::printf("  session time      %.2f s (virtual)\n", r.sessionS);
    std::printf("  ratio             %.4f (%+.2f %%)\n", r.sessionS / r.wireS,
                (r.sessionS / r.wireS - 1.0) * 100.0);
    std::printf("  per block         host code %.2f us, simulated line and device %.2f us "
                "(process CPU %.2f us)\n",
                r.hostPerBlockUs, r.simPerBlockUs, r.totalCpuPerBlockUs);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const Result instant = Run(true, quick);
    Report("Write and verify, 2145860-byte package, device with no processing time:", instant);
    const Result slow = Run(false, quick);
    Report("The same with the simulator's default device timings (erase 1 s, 1 ms per block "
           "write, 0.2 ms turnaround):",
           slow);
    return instant.ok && slow.ok ? 0 : 1;
}
