// Cost of waiting on a real pseudo-terminal with the poll() loop:
//   1. processor time of a wait for a reply that never comes (default 10 s);
//   2. latency from a byte written on the far side to LinkRead returning it.
// Usage: isp_bench_link [wait seconds] [latency samples]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "components/status_panel.h"
#include "engine/context.h"
#include "link/link.h"
#include "platform/posix/poll_loop.h"
#include "platform/posix/serial_posix.h"

namespace {

using namespace isp;

double Now(clockid_t c) {
    timespec ts{};
    clock_gettime(c, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

class QuietUi : public IUserInterface {
public:
    StatusPanel& status() override { return panel_; }
    void message(MsgKind, const std::string&) override {}
    Reply ask(AskKind, const std::string&) override { return Reply::No; }
    std::optional<std::string> inputBox(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<uint16_t> chooseFromList(const ListChoice&) override { return std::nullopt; }
    bool showPortDialog(PortDialogModel&) override { return false; }
    void setFirmwareCaption(const std::string&) override {}

private:
    StatusPanel panel_;
};

class NoHid : public IHidBus {
public:
    bool available() const override { return false; }
    std::vector<HidDeviceInfo> enumerate() override { return {}; }
    HidHandle open(const std::string&) override { return 0; }
    void close(HidHandle) override {}
    bool write(HidHandle, const std::vector<uint8_t>&, std::string&, uint32_t&) override { return false; }
};

class NoRandom : public IRandom {
public:
    void seed(uint32_t) override {}
    uint32_t next() override { return 0; }
    void secureBytes(uint8_t* out, unsigned n) override { std::fill(out, out + n, uint8_t(0)); }
};

class NoResources : public IResources {
public:
    bool find(const std::string&, std::string&) const override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
    double waitSeconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    int samples = argc > 2 ? std::atoi(argv[2]) : 2000;

    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    char dirTemplate[] = "/tmp/isp-bench-XXXXXX";
    std::string dir = mkdtemp(dirTemplate);
    std::string link = dir + "/COM1";
    if (symlink(ptsname(master), link.c_str()) != 0) return 1;

    PollLoop loop;
    PortMapSource src;
    src.portsDir = dir;
    PosixSerialSystem serial(loop, src);
    NoHid hid;
    NoRandom random;
    QuietUi ui;
    NoResources resources;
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
            if (::write(master, &x, 1) != 1) break;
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
    ctx.rs.RSdone();
    unlink(link.c_str());
    rmdir(dir.c_str());
    ::close(master);
    return 0;
}
