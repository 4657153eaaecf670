// Cost of waiting on a real pseudo-terminal with the poll() loop:
//   1. processor time of a wait for a reply that never comes (default 10 s);
//   2. latency from a byte written on the far side to LinkRead returning it;
//   3. processor time of the receiving thread while the far side streams short bursts (default 5 s
//      of 12 bytes a millisecond, about the rate of 115200 bd).
// Usage: isp_bench_link [wait seconds] [latency samples] [stream seconds]
// Run it under `strace -c -f` to count the system calls of each part.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "engine/context.h"
#include "link/link.h"
#include "platform/posix/poll_loop.h"
#include "platform/posix/serial_posix.h"
#include "tests/support/fakes.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace isp;

double Now(clockid_t c) {
    timespec ts{};
    clock_gettime(c, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    double waitSeconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    int samples = argc > 2 ? std::atoi(argv[2]) : 2000;
    double streamSeconds = argc > 3 ? std::atof(argv[3]) : 5.0;

    support::Pty pty;
    if (pty.slave.empty()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    support::TempDir dir("isp-bench");
    if (dir.path().empty() || symlink(pty.slave.c_str(), dir.file("COM1").c_str()) != 0) return 1;

    PollLoop loop;
    PortMapSource src;
    src.portsDir = dir.path();
    PosixSerialSystem serial(loop, src);
    support::NoHid hid;
    support::FixedRandom random;
    support::QuietUi ui;
    support::NoResources resources;
    Platform platform{loop, serial, hid, random, ui, resources, "/proc/self/exe"};
    Context ctx(platform, Settings{});
    ctx.session.deviceType = 1;
    LinkAttach(ctx);
    ctx.rs.PortName = "COM1";
    if (!ctx.rs.RSinit(1, 'N')) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        return 1;
    }

    // 1. A wait for a reply that never comes.
    ctx.link.countdown = static_cast<uint32_t>(waitSeconds * 1000) + 200;
    double w0 = Now(CLOCK_MONOTONIC), c0 = Now(CLOCK_PROCESS_CPUTIME_ID);
    uint8_t b;
    bool got = WaitByte(ctx, b);
    double wall = Now(CLOCK_MONOTONIC) - w0, cpu = Now(CLOCK_PROCESS_CPUTIME_ID) - c0;
    std::printf("idle wait: %.2f s wall, %.4f s processor time = %.3f %% of one core%s\n", wall, cpu,
                100.0 * cpu / wall, got ? " (unexpected byte)" : "");

    // 2. Latency: the far side writes one byte while the host waits in WaitByteNoLimit.
    std::atomic<bool> ready{false}, stop{false};
    std::atomic<double> sentAt{0};
    std::thread writer([&] {
        for (int i = 0; i < samples && !stop; ++i) {
            while (!ready && !stop) std::this_thread::yield();
            ready = false;
            std::this_thread::sleep_for(std::chrono::microseconds(500));  // host is blocked by now
            uint8_t x = static_cast<uint8_t>(i);
            sentAt = Now(CLOCK_MONOTONIC);
            if (::write(pty.master, &x, 1) != 1) break;
        }
    });
    std::vector<double> lat;
    lat.reserve(static_cast<size_t>(samples));
    ctx.link.countdown = 0;
    for (int i = 0; i < samples; ++i) {
        ready = true;
        if (!WaitByteNoLimit(ctx, b)) break;
        lat.push_back((Now(CLOCK_MONOTONIC) - sentAt) * 1e6);
    }
    stop = true;
    writer.join();
    std::sort(lat.begin(), lat.end());
    if (!lat.empty()) {
        auto at = [&](double q) { return lat[std::min(lat.size() - 1, size_t(q * double(lat.size())))]; };
        std::printf("byte latency over %zu samples: median %.1f us, p99 %.1f us, max %.1f us\n", lat.size(),
                    at(0.5), at(0.99), lat.back());
    }

    // 3. A stream of short bursts; the host takes every byte with standard waits of 500 ms.
    if (streamSeconds > 0) {
        std::atomic<size_t> sent{0};
        std::thread streamer([&] {
            const uint8_t burst[12] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
            double end = Now(CLOCK_MONOTONIC) + streamSeconds;
            while (Now(CLOCK_MONOTONIC) < end) {
                if (::write(pty.master, burst, sizeof burst) != ssize_t(sizeof burst)) break;
                sent += sizeof burst;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        size_t received = 0;
        double s0 = Now(CLOCK_MONOTONIC), t0 = Now(CLOCK_THREAD_CPUTIME_ID);
        ctx.link.countdown = 700;
        while (WaitByte(ctx, b)) {
            ++received;
            ctx.link.countdown = 700;
        }
        double swall = Now(CLOCK_MONOTONIC) - s0 - 0.5, scpu = Now(CLOCK_THREAD_CPUTIME_ID) - t0;
        streamer.join();
        std::printf("stream: %zu of %zu bytes in %.2f s, receiving thread %.4f s processor time = %.3f %% of one core\n",
                    received, sent.load(), swall, scpu, 100.0 * scpu / swall);
    }
    ctx.rs.RSdone();
    return 0;
}
