// Round trip over the simulated HID bus, the Unix socket against TCP on 127.0.0.1: the time from
// the program's write of an output report (64 bytes) to the input report that answers it arriving
// on the loop thread, against an echo server that answers every "out" line with an "in" line at
// once. The transport is all that differs: the same client, server and report.
// Usage: isp_bench_hid_bus [samples per transport, default 5000]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/hid_socket.h"
#include "platform/posix/poll_loop.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace isp;
using Clock = std::chrono::steady_clock;

// Serves one connection: lists device "d", then answers every "out d <hex>" with "in d <hex>".
class EchoServer {
public:
    // Sets up a listening socket and starts `serve` on a thread; any failure exits the process.
    // For TCP the port is left at zero, so the kernel picks one, and `getsockname` reads it back
    // to build the address. For Unix the socket path sits in the temp dir, and `strncpy` keeps the
    // last byte of `sun_path` as the terminator.
    EchoServer(bool tcp, const std::string& dir) {
        sockaddr_storage st{};
        socklen_t length = 0;
        if (tcp) {
            auto* a = reinterpret_cast<sockaddr_in*>(&st);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *a;
        } else {
            address_ = dir + "/bench.sock";
            auto* a = reinterpret_cast<sockaddr_un*>(&st);
            a->sun_family = AF_UNIX;
            std::strncpy(a->sun_path, address_.c_str(), sizeof a->sun_path - 1);
            length = sizeof *a;
        }
        listen_ = ::socket(st.ss_family, SOCK_STREAM, 0);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&st), length) != 0 || ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&st), &length) != 0) {
            std::perror("bench: listen");
            std::exit(1);
        }
        if (tcp) address_ = "tcp:127.0.0.1:" + std::to_string(ntohs(reinterpret_cast<sockaddr_in*>(&st)->sin_port));
        thread_ = std::thread([this, tcp] { serve(tcp); });
    }
    // `RoundTrips` declares the server before the bus, so the server is destroyed after it. `join`
    // waits for `serve` to return once `recv` reports end or error.
    ~EchoServer() {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        thread_.join();
    }
    const std::string& address() const { return address_; }

private:
    // Accepts a single client and turns off Nagle's delay on TCP, so each short reply goes out at
    // once.
    void serve(bool tcp) {
        const int c = ::accept(listen_, nullptr, nullptr);
        if (c < 0) return;
        if (tcp) {
            const int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        const std::string hello = "dev d 24d5 0069 64 64 - - - -\nready\n";
        ::send(c, hello.data(), hello.size(), MSG_NOSIGNAL);
        // Bytes collect in `pending` until a newline, so a line split across two `recv` calls is
        // still handled whole.
        std::string pending;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\n') {
                    pending.push_back(buf[i]);
                    continue;
                }
                std::string reply;
                if (pending.rfind("open d", 0) == 0) reply = "open-ok d\n";
                else if (pending.rfind("out d ", 0) == 0) reply = "in d " + pending.substr(6) + "\n";
                if (!reply.empty()) ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                pending.clear();
            }
        }
        ::close(c);
    }

    std::string address_;
    int listen_ = -1;
    std::thread thread_;
};

// All three figures are in microseconds.
struct Figures {
    double min, median, p99;
};

// Each sample notes `got`, writes one report and pumps the loop until `onReport` has counted the
// answer. So a sample spans the write, both transfers and the delivery on the loop thread.
Figures RoundTrips(bool tcp, int samples) {
    support::TempDir dir;
    EchoServer server(tcp, dir.path());
    PollLoop loop;
    SocketHidBus bus(loop, server.address());
    int got = 0;
    bus.onReport = [&](HidHandle, uint8_t, const uint8_t*, size_t) { ++got; };
    const HidHandle h = bus.open("d");
    if (h == 0) {
        std::fprintf(stderr, "bench: the bus at %s did not open: %s\n", server.address().c_str(), bus.error().c_str());
        std::exit(1);
    }
    std::vector<uint8_t> report(64, 0x5A);
    report[0] = 1;
    std::vector<double> us;
    std::string error;
    uint32_t code = 0;
    // The first 100 round trips are dropped. With 5000 samples the median is `us[2500]` and p99 is
    // `us[4950]`.
    for (int i = 0; i < samples + 100; ++i) {  // the first 100 warm up
        const int before = got;
        const auto t0 = Clock::now();
        if (!bus.write(h, report, error, code)) {
            std::fprintf(stderr, "bench: write: %s\n", error.c_str());
            std::exit(1);
        }
        while (got == before) loop.pump(100);
        if (i >= 100) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    bus.close(h);
    std::sort(us.begin(), us.end());
    return {us.front(), us[us.size() / 2], us[us.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
    // `std::max` keeps at least one sample, so `us` is never empty. A non-numeric argument gives
    // `atoi` 0 and so 1 sample.
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const Figures overUnix = RoundTrips(false, samples);
    const Figures overTcp = RoundTrips(true, samples);
    std::printf("HID bus round trip (64-byte report out, answer in), %d samples each, microseconds\n", samples);
    std::printf("  %-12s min %8.1f  median %8.1f  p99 %8.1f\n", "Unix socket", overUnix.min, overUnix.median, overUnix.p99);
    std::printf("  %-12s min %8.1f  median %8.1f  p99 %8.1f\n", "TCP loopback", overTcp.min, overTcp.median, overTcp.p99);
    std::printf("  TCP / Unix median: %.2f\n", overTcp.median / overUnix.median);
    return 0;
}
