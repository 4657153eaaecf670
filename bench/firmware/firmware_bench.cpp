// Firmware package benchmarks.
//
// Unscrambling is a chain of dependent 32-bit operations per byte: from the key register K,
// p = (c xor K) & 0xFF (xor, zero-extend), S = rotl(S + p) (add, rotate), then
// K = rotl(K + S), rotl(K + j), rotl(K + c) (three add-rotate pairs): 10 single-cycle operations
// on the critical path, so no implementation of this format can beat about 10 cycles per byte on
// one core. The benchmark reports ns per byte and the clock read from /proc/cpuinfo; as that value
// is only nominal on boosting or virtual CPUs, BM_ClockProbe also measures the effective clock with
// a chain of dependent single-cycle adds (x86-64): cycles per byte = ns per byte x probe GHz.
//
// ReadFiles: program files read, unscrambled, checked and identified as at start-up: 20 packages of
// about 2 MB each (chip kind 15), where unscrambling dominates, and 99 packages of about 35 kB each
// (chip kind 19), where finding the packages weighs more.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/context.h"
#include "firmware/loader.h"
#include "firmware/package.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/virtual_loop.h"
#include "tests/support/fakes.h"
#include "tools/isp-pack/packtool.h"

namespace {

constexpr double kChainOpsPerByte = 10.0;

double CpuMhz() {
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("cpu MHz", 0) == 0) {
            auto colon = line.find(':');
            if (colon != std::string::npos) return std::stod(line.substr(colon + 1));
        }
    }
    return 0;
}

void BM_Unscramble(benchmark::State& state) {
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(isp::UnscrambleInPlace(data.data(), data.size()));
        benchmark::ClobberMemory();
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(data.size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["ns_per_byte"] =
        benchmark::Counter(bytes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    const double mhz = CpuMhz();
    if (mhz > 0) {
        state.counters["cpu_mhz"] = mhz;
        state.counters["chain_ops_per_byte"] = kChainOpsPerByte;
    }
}
BENCHMARK(BM_Unscramble)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

#if defined(__x86_64__)
// A chain of dependent register adds, one cycle each: ns per add = 1 / effective GHz.
void BM_ClockProbe(benchmark::State& state) {
    constexpr int kAdds = 1 << 20;
    uint64_t x = 0, y = 1;
    for (auto _ : state) {
        for (int i = 0; i < kAdds; i += 8) {
            asm volatile(
                "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\t"
                "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0"
                : "+r"(x)
                : "r"(y));
        }
    }
    benchmark::DoNotOptimize(x);
    const double adds = static_cast<double>(state.iterations()) * kAdds;
    state.counters["effective_ghz"] = benchmark::Counter(adds / 1e9, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClockProbe)->Unit(benchmark::kMillisecond);
#endif

std::string ProgramPath(int count, int kind) {
    return (std::filesystem::temp_directory_path() /
            ("isp-bench-program-" + std::to_string(getpid()) + "-" + std::to_string(count) + "x" +
             std::to_string(kind)))
        .string();
}

// The program files written so far, by package count and chip kind; removed at exit.
std::map<std::pair<int, int>, std::string>& WrittenFiles() {
    static std::map<std::pair<int, int>, std::string> written;
    return written;
}

// A program file with `count` packages of chip kind `kind` (types 1..20 in turn), written once.
std::string ProgramFile(int count, int kind) {
    auto [it, added] = WrittenFiles().try_emplace({count, kind});
    if (!added) return it->second;
    it->second = ProgramPath(count, kind);
    std::vector<isp::pack::Bytes> images;
    for (int i = 0; i < count; ++i) {
        isp::pack::DemoImage demo;
        demo.type = static_cast<uint16_t>(1 + i % 20);
        demo.kind = isp::KindNumber(kind);
        demo.fill = isp::pack::Fill::Random;
        demo.seed = static_cast<uint32_t>(i + 1);
        images.emplace_back();
        std::string error;
        isp::pack::BuildDemoImage(demo, images.back(), error);
    }
    isp::pack::Bytes file;
    std::string error;
    const std::string prefix = "program";
    isp::pack::BuildProgramFile(isp::pack::Bytes(prefix.begin(), prefix.end()), images, file, error);
    isp::pack::WriteWholeFile(it->second, file, error);
    return it->second;
}

// Arguments: package count, chip kind.
void BM_ReadFiles(benchmark::State& state) {
    const std::string path = ProgramFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto fileBytes = static_cast<double>(std::filesystem::file_size(path));
    isp::sim::VirtualLoop loop;
    isp::sim::SimSerialSystem serial(loop);
    isp::support::NoHid hid;
    isp::support::FixedRandom random;
    isp::support::QuietUi ui;
    isp::support::NoResources resources;
    isp::Platform platform{loop, serial, hid, random, ui, resources, path};
    size_t packages = 0;
    for (auto _ : state) {
        isp::Context ctx(platform, isp::Settings{});
        isp::ReadFiles(ctx);
        packages = ctx.loader.packageList.size();
        benchmark::DoNotOptimize(packages);
    }
    state.counters["packages"] = static_cast<double>(packages);
    state.SetBytesProcessed(static_cast<int64_t>(fileBytes * static_cast<double>(state.iterations())));
}
BENCHMARK(BM_ReadFiles)->ArgNames({"packages", "kind"})->Args({20, 15})->Args({99, 19})->Unit(benchmark::kMillisecond);

// Start-up as the program does it: the file read once, then package 1 loaded by the program entry
// and again by the first session. The two loads after the reading copy the image the reading
// unscrambled and checked (against BM_ReadFiles: what they add).
void BM_StartUpLoads(benchmark::State& state) {
    const std::string path = ProgramFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    isp::sim::VirtualLoop loop;
    isp::sim::SimSerialSystem serial(loop);
    isp::support::NoHid hid;
    isp::support::FixedRandom random;
    isp::support::QuietUi ui;
    isp::support::NoResources resources;
    isp::Platform platform{loop, serial, hid, random, ui, resources, path};
    for (auto _ : state) {
        isp::Context ctx(platform, isp::Settings{});
        isp::ReadFiles(ctx);
        for (int load = 0; load < 2; ++load) {
            ctx.loader.programCursor = 1;
            isp::OpenFile(ctx, "", 0, 0);
        }
        benchmark::DoNotOptimize(ctx.loader.workImage.data());
    }
}
BENCHMARK(BM_StartUpLoads)->ArgNames({"packages", "kind"})->Args({20, 15})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    for (const auto& [key, path] : WrittenFiles()) std::filesystem::remove(path, ec);
    return 0;
}
