// The simulated HID bus client against a hand-written server, on a Unix socket and on TCP at a
// loopback address alike: lines cut anywhere, lines it must ignore, a server that goes away (also
// in the middle of a report), an open that is never answered; and the addresses it refuses.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/hid_socket.h"
#include "platform/posix/poll_loop.h"
#include "tests/support/temp_dir.h"

namespace isp {
namespace {

using namespace std::chrono_literals;

// Two lowercase hex digits per byte, high nibble first, so 0xAB gives "ab". An empty text gives
// "-", so an empty field still takes its place in a blank-separated line.
std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out.empty() ? "-" : out;
}

// A "dev" line: the id, 24d5 and 0069 as vendor and product, two lengths of 64, then product,
// serial, manufacturer and location hex-encoded, ended by a newline.
std::string DevLine(const std::string& id, const std::string& serial = "SN1") {
    return "dev " + id + " 24d5 0069 64 64 " + Hex("Module") + " " + Hex(serial) + " " + Hex("Maker") + " " +
           Hex("1-2") + "\n";
}

enum class Transport { Unix, Tcp, Tcp6 };

// One connection: greets with `greeting` (written in pieces of `piece` bytes), records what the
// program sends, and answers "open" lines while answerOpens is set. It listens on a Unix socket in
// `dir`, or on a free TCP port of 127.0.0.1 or ::1; path() is the address the program is given.
class FakeServer {
public:
    // For TCP the port is left 0, so the system picks a free one, and getsockname reads it back to
    // build path(). The Unix path is cut to fit sun_path less one byte, so the zeroed storage
    // keeps it terminated. The backlog of 1 matches the single connection serve() accepts.
    FakeServer(Transport transport, const std::string& dir, std::string greeting, size_t piece = 0)
        : greeting_(std::move(greeting)), piece_(piece) {
        sockaddr_storage st{};
        socklen_t length = 0;
        if (transport == Transport::Unix) {
            path_ = dir + "/hid.sock";
            auto* a = reinterpret_cast<sockaddr_un*>(&st);
            a->sun_family = AF_UNIX;
            std::strncpy(a->sun_path, path_.c_str(), sizeof a->sun_path - 1);
            length = sizeof *a;
        } else if (transport == Transport::Tcp) {
            auto* a = reinterpret_cast<sockaddr_in*>(&st);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&st);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            length = sizeof *a;
        }
        listen_ = ::socket(st.ss_family, SOCK_STREAM, 0);
        // getsockname overwrites st and length with the bound address, which is where the chosen
        // TCP port is read from.
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&st), length) != 0 || ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&st), &length) != 0)
            throw std::runtime_error("bind");
        if (transport == Transport::Tcp)
            path_ = "tcp:127.0.0.1:" + std::to_string(ntohs(reinterpret_cast<sockaddr_in*>(&st)->sin_port));
        else if (transport == Transport::Tcp6)
            path_ = "tcp:[::1]:" + std::to_string(ntohs(reinterpret_cast<sockaddr_in6*>(&st)->sin6_port));
        // The thread starts last, so path_, greeting_ and listen_ are all set before serve() uses
        // them.
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ is set first so serve() does not go on; hangUp wakes a blocked recv, and shutting the
    // listening socket down wakes an accept that never got a client; only then is the thread
    // joined.
    ~FakeServer() {
        stop_ = true;
        hangUp();
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        if (thread_.joinable()) thread_.join();
    }
    const std::string& path() const { return path_; }
    // Written in pieces, with a pause after each, so that the program reads it in several parts.
    void send(const std::string& s, size_t piece = 0) {
        // The greeting from the serve thread, open-ok answers and the test's own sends all pass
        // through here, so the lock keeps their bytes from interleaving. A 10-byte string with
        // piece 3 goes out as 3, 3, 3 and 1 bytes, 1 ms apart; piece 0 sends the rest at once. A
        // failed send, e.g. after hangUp set conn_ to -1, returns quietly.
        std::lock_guard<std::mutex> lock(writeMutex_);
        for (size_t at = 0; at < s.size();) {
            const size_t n = piece == 0 ? s.size() - at : std::min(piece, s.size() - at);
            if (::send(conn_, s.data() + at, n, MSG_NOSIGNAL) <= 0) return;
            at += n;
            if (piece) std::this_thread::sleep_for(1ms);
        }
    }
    void hangUp() {
        // exchange hands the descriptor to one caller only, so it is closed once even if the
        // destructor and a test both hang up; serve() sees -1 on its next turn.
        int c = conn_.exchange(-1);
        if (c >= 0) {
            ::shutdown(c, SHUT_RDWR);
            ::close(c);
        }
    }
    std::vector<std::string> lines() {
        // A copy taken under the lock, since serve() appends from its own thread.
        std::lock_guard<std::mutex> lock(linesMutex_);
        return lines_;
    }
    // Waits until a line that starts with `prefix` came.
    bool saw(const std::string& prefix, std::chrono::milliseconds within = 2000ms) {
        // rfind with position 0 is a starts-with test; the do-while checks at least once even when
        // within is zero, then polls every 2 ms.
        const auto end = std::chrono::steady_clock::now() + within;
        do {
            for (const std::string& l : lines())
                if (l.rfind(prefix, 0) == 0) return true;
            std::this_thread::sleep_for(2ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Read at each "open" line, so a test can switch answering off and on between opens.
    std::atomic<bool> answerOpens{true};
    // Set when recv reports the end of the connection or an error, which a hangUp from this side
    // also causes.
    std::atomic<bool> peerClosed{false};

private:
    // One connection is accepted, greeted, then read byte by byte: each line is recorded without
    // its newline and "open X" is answered with "open-ok X". Bytes after the last newline stay in
    // pending and are never recorded.
    void serve() {
        const int c = ::accept(listen_, nullptr, nullptr);
        if (c < 0) return;
        conn_ = c;
        send(greeting_, piece_);
        std::string pending;
        char buf[512];
        while (!stop_) {
            // conn_ is reread on every turn, so a hangUp from another thread ends the loop.
            const int fd = conn_;
            if (fd < 0) return;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                peerClosed = true;
                return;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\n') {
                    pending.push_back(buf[i]);
                    continue;
                }
                {
                    std::lock_guard<std::mutex> lock(linesMutex_);
                    lines_.push_back(pending);
                }
                // substr(5) drops "open " and leaves the id.
                if (pending.rfind("open ", 0) == 0 && answerOpens) send("open-ok " + pending.substr(5) + "\n");
                pending.clear();
            }
        }
    }

    std::string path_, greeting_;
    size_t piece_;
    int listen_ = -1;
    std::atomic<int> conn_{-1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex writeMutex_, linesMutex_;
    std::vector<std::string> lines_;
};

// The program's side: the bus over a poll loop, with its notices recorded.
struct Client {
    // Every notice of the bus is recorded here for the tests to inspect.
    explicit Client(const std::string& path, uint32_t openTimeoutMs = 2000) : bus(loop, path, 2000, openTimeoutMs) {
        bus.onReport = [this](HidHandle h, uint8_t number, const uint8_t* d, size_t n) {
            reports.push_back({h, number, std::vector<uint8_t>(d, d + n)});
        };
        bus.onChange = [this] { ++changes; };
        bus.onArrival = [this](const HidDeviceInfo& d) { arrived.push_back(d.path); };
        bus.onRemoval = [this](const std::string& id) { removed.push_back(id); };
    }
    // Pumps until cond holds (at most 2 s).
    template <class Cond>
    bool until(Cond cond) {
        // Pumps in 20 ms steps for at most 2 s of real time; cond is evaluated once more at the
        // end, so a condition met right at the deadline still counts.
        const auto end = std::chrono::steady_clock::now() + 2s;
        while (!cond() && std::chrono::steady_clock::now() < end) loop.pump(20);
        return cond();
    }
    struct Report {
        HidHandle h;
        uint8_t number;
        std::vector<uint8_t> data;
    };
    PollLoop loop;
    SocketHidBus bus;
    std::vector<Report> reports;
    std::vector<std::string> arrived, removed;
    int changes = 0;
};

// Every case runs on each transport: the protocol and the bus are the same over all of them.
class SocketHidBusTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        // The IPv6 case runs only where a socket can bind to ::1; the probe socket is closed
        // straight away.
        if (GetParam() == Transport::Tcp6) {
            const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            const bool ok = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (probe >= 0) ::close(probe);
            if (!ok) GTEST_SKIP() << "no IPv6 loopback on this machine";
        }
    }
    // Each test has its own directory, where the Unix socket is created.
    support::TempDir dir;
};

TEST_P(SocketHidBusTest, LinesCutAcrossReadsAreJoined) {
    // The greeting goes out in 3-byte pieces, so the client must join lines cut across reads.
    FakeServer server(GetParam(), dir.path(), DevLine("usb-1.2:7") + "ready\n", 3);
    Client c(server.path());
    ASSERT_TRUE(c.bus.available());
    auto list = c.bus.enumerate();
    ASSERT_EQ(list.size(), 1u);
    const HidDeviceInfo& d = list[0];
    EXPECT_EQ(d.path, "usb-1.2:7");
    EXPECT_EQ(d.vendorId, 0x24D5);
    EXPECT_EQ(d.productId, 0x69);
    EXPECT_EQ(d.inputReportLength, 64);
    EXPECT_EQ(d.product, "Module");
    EXPECT_EQ(d.serial, "SN1");
    EXPECT_EQ(d.manufacturer, "Maker");
    EXPECT_EQ(d.location, "1-2");
    EXPECT_TRUE(c.arrived.empty()) << "the first list is no arrival";

    const HidHandle h = c.bus.open("usb-1.2:7");
    ASSERT_NE(h, 0);
    std::vector<uint8_t> out(64, 0);
    out[0] = 1;
    out[1] = 0x80;
    out[2] = 0xAB;
    std::string err;
    uint32_t code = 0;
    ASSERT_TRUE(c.bus.write(h, out, err, code)) << err;
    // The server sees the 64 bytes as hex, starting 01 80 ab and zeros.
    EXPECT_TRUE(server.saw("out usb-1.2:7 0180ab000000"));

    // 64 bytes in hex: 01, c1, then 62 times 5a. The first byte becomes the report number and the
    // other 63 the data, so data[0] is 0xC1.
    std::string report = "01c1";
    for (int i = 0; i < 62; ++i) report += "5a";
    server.send("in usb-1.2:7 " + report + "\n", 5);
    ASSERT_TRUE(c.until([&] { return !c.reports.empty(); }));
    EXPECT_EQ(c.reports[0].h, h);
    EXPECT_EQ(c.reports[0].number, 1);
    ASSERT_EQ(c.reports[0].data.size(), 63u);
    EXPECT_EQ(c.reports[0].data[0], 0xC1);

    // An arrival in two pieces, then a removal.
    server.send(DevLine("usb-1.3:8", "SN2"), 7);
    ASSERT_TRUE(c.until([&] { return !c.arrived.empty(); }));
    EXPECT_EQ(c.arrived[0], "usb-1.3:8");
    server.send("gone usb-1.3:8\n");
    ASSERT_TRUE(c.until([&] { return !c.removed.empty(); }));
    // After the removal only the device from the greeting is left.
    EXPECT_EQ(c.bus.enumerate().size(), 1u);

    c.bus.close(h);
    EXPECT_TRUE(server.saw("close usb-1.2:7"));
    server.send("in usb-1.2:7 " + report + "\n");
    // One pump gives the report sent after the close time to come in before the count is checked.
    c.loop.pump(100);
    EXPECT_EQ(c.reports.size(), 1u) << "a report after the close is dropped";
}

TEST_P(SocketHidBusTest, UnknownAndMalformedLinesAreIgnored) {
    // Every one of these lines is skipped; the good device and "ready" come after them, so the
    // client must still reach the end of the greeting.
    const std::string bad[] = {
        "hello",
        "dev",
        "dev a1 24d5 0069 64 64 zz - - -",                      // bad hex text
        "dev a1 24d5 0069 64 64 414 - - -",                     // odd hex length
        "dev a*1 24d5 0069 64 64 - - - -",                      // id with a foreign character
        "dev " + std::string(33, 'x') + " 24d5 0069 64 64 - - - -",  // id too long
        "dev a1 24d5 69 64 64 - - - -",                         // product ID not 4 digits
        "dev a1 24d5 0069 0 64 - - - -",                        // no report length
        "dev a1 24d5 0069 64 99999999 - - - -",                 // report length out of range
        "dev a1 24d5 0069 64 64 - - -",                         // a field missing
        "dev a1  24d5 0069 64 64 - - - -",                      // two blanks
        "gone",
        "in a1",
        "in a1 xyz",
        "open-ok",
        std::string(20000, 'd'),                                // far too long
        "",
        "\x01\x02\xff",
    };
    std::string greeting;
    for (const std::string& l : bad) greeting += l + "\n";
    greeting += DevLine("good") + "ready\n";
    FakeServer server(GetParam(), dir.path(), greeting);
    Client c(server.path());
    auto list = c.bus.enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "good");
    // Still in step with the server afterwards.
    EXPECT_NE(c.bus.open("good"), 0);
    // Four reports that must all be dropped: no data, bad hex, an unknown id, and "-", the empty
    // field.
    server.send("in good\nin good 01zz\nin nobody 0101\nin good -\n");
    c.loop.pump(100);
    EXPECT_TRUE(c.reports.empty());
}

TEST_P(SocketHidBusTest, ServerThatClosesTakesEveryDeviceAway) {
    // The server hangs up with half a report unsent: both devices go, no report comes, the bus is
    // unavailable, a write fails with a reason and "b" no longer opens.
    FakeServer server(GetParam(), dir.path(), DevLine("a") + DevLine("b", "SN2") + "ready\n");
    Client c(server.path());
    const HidHandle h = c.bus.open("a");
    ASSERT_NE(h, 0);
    // It goes in the middle of a report: the half line is no report.
    server.send("in a 01c1");
    server.hangUp();
    ASSERT_TRUE(c.until([&] { return c.removed.size() == 2; }));
    EXPECT_TRUE(c.reports.empty());
    EXPECT_GE(c.changes, 1);
    EXPECT_TRUE(c.bus.enumerate().empty());
    EXPECT_FALSE(c.bus.available());
    std::string err;
    uint32_t code = 0;
    EXPECT_FALSE(c.bus.write(h, std::vector<uint8_t>(64, 1), err, code));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(c.bus.open("b"), 0);
}

TEST_P(SocketHidBusTest, OpenWithoutAnswerFailsAfterItsTimeout) {
    FakeServer server(GetParam(), dir.path(), DevLine("a") + "ready\n");
    server.answerOpens = false;
    // Opens time out after 300 ms here: open returns 0 between 250 and 1500 ms later, and the bus
    // tells the server to close "a".
    Client c(server.path(), 300);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.bus.open("a"), 0);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_TRUE(server.saw("close a")) << "nothing stays open on the server's side";
    // A late answer does not open anything; the next open with an answer does.
    server.send("open-ok a\n");
    c.loop.pump(50);
    server.answerOpens = true;
    EXPECT_NE(c.bus.open("a"), 0);
    // An id that is not listed gives 0, although this server answers every open it receives.
    EXPECT_EQ(c.bus.open("not-there"), 0);
}

// The program goes while the server stays: its reader, blocked on a silent connection, ends and
// the server sees the connection close.
TEST_P(SocketHidBusTest, ClosingTheBusEndsItsReader) {
    // The client lives only inside the braces; after it is destroyed, the server must see its
    // connection end within 1000 waits of 2 ms.
    FakeServer server(GetParam(), dir.path(), DevLine("a") + "ready\n");
    {
        Client c(server.path());
        ASSERT_NE(c.bus.open("a"), 0);
    }
    EXPECT_TRUE(server.saw("open a"));
    for (int i = 0; i < 1000 && !server.peerClosed; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(server.peerClosed);
}

INSTANTIATE_TEST_SUITE_P(Transports, SocketHidBusTest,
                         ::testing::Values(Transport::Unix, Transport::Tcp, Transport::Tcp6),
                         [](const ::testing::TestParamInfo<Transport>& p) {
                             // Names each instance after its transport.
                             return p.param == Transport::Unix ? "Unix" : p.param == Transport::Tcp ? "Tcp" : "Tcp6";
                         });

TEST(SocketHidBus, NoServerMeansNoDevices) {
    support::TempDir dir;
    // A socket path that was never created and loopback port 1, where no server is expected.
    for (const std::string& address : {dir.path() + "/nothing.sock", std::string("tcp:127.0.0.1:1")}) {
        SCOPED_TRACE(address);
        PollLoop loop;
        SocketHidBus bus(loop, address);
        EXPECT_FALSE(bus.available());
        EXPECT_NE(bus.error().find("cannot be reached"), std::string::npos) << bus.error();
        EXPECT_TRUE(bus.enumerate().empty());
        EXPECT_EQ(bus.open("a"), 0);
    }
}

// Only numeric loopback addresses are taken for TCP; everything else is refused before any
// connection, with the reason.
TEST(SocketHidBus, AddressesBeyondLoopbackAreRefused) {
    struct Case {
        const char* address;
        const char* why;
    };
    // Each address comes with a piece of the reason it must give. Leading zeros, an octet of 256
    // and a bare ::1 without brackets are all refused.
    const Case refused[] = {
        {"tcp:10.0.0.1:5000", "10.0.0.1 is not a loopback address"},
        {"tcp:128.0.0.1:5000", "not a loopback address"},
        {"tcp:0.0.0.0:5000", "not a loopback address"},
        {"tcp:localhost:5000", "\"localhost\" is not a numeric address (host names are not looked up)"},
        {"tcp:127.0.0.1.example:5000", "not a numeric address"},
        {"tcp:127.0.0.01:5000", "not a numeric address"},
        {"tcp:127.0.0.256:5000", "not a numeric address"},
        {"tcp:[::2]:5000", "not the loopback address ::1"},
        {"tcp:[::ffff:10.0.0.1]:5000", "not the loopback address ::1"},
        {"tcp:::1:5000", "an IPv6 address goes in brackets"},
        {"tcp:127.0.0.1:0", "the port must be a number from 1 to 65535"},
        {"tcp:127.0.0.1:65536", "the port must be"},
        {"tcp:127.0.0.1:", "the port must be"},
        {"tcp:127.0.0.1:80x", "the port must be"},
        {"tcp:127.0.0.1", "not of the form tcp:127.0.0.1:<port>"},
        {"tcp:[::1]5000", "not of the form"},
        {"tcp:", "not of the form"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.address);
        std::string why;
        EXPECT_FALSE(ParseHidBusAddress(c.address, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        PollLoop loop;
        SocketHidBus bus(loop, c.address);
        EXPECT_FALSE(bus.available());
        // The bus built on a refused address is unavailable and its error starts with this fixed
        // text.
        EXPECT_EQ(bus.error().rfind(std::string("the simulated HID bus at ") + c.address + " is refused: ", 0), 0u)
            << bus.error();
    }

    std::string why;
    // Any 127.x.y.z counts as loopback, and 65535 is the highest port accepted.
    const auto v4 = ParseHidBusAddress("tcp:127.1.2.3:65535", why);
    ASSERT_TRUE(v4) << why;
    EXPECT_TRUE(v4->tcp);
    EXPECT_FALSE(v4->ipv6);
    EXPECT_EQ(std::vector<uint8_t>(v4->ipv4, v4->ipv4 + 4), (std::vector<uint8_t>{127, 1, 2, 3}));
    EXPECT_EQ(v4->port, 65535);
    // 1 is the lowest port accepted.
    const auto v6 = ParseHidBusAddress("tcp:[::1]:1", why);
    ASSERT_TRUE(v6) << why;
    EXPECT_TRUE(v6->ipv6);
    EXPECT_EQ(v6->port, 1);
    // "tcp:" anywhere but at the start leaves the address a Unix socket path, taken unchanged.
    const auto path = ParseHidBusAddress("/run/tcp:1/hid.sock", why);
    ASSERT_TRUE(path) << why;
    EXPECT_FALSE(path->tcp);
    EXPECT_EQ(path->path, "/run/tcp:1/hid.sock");
}

}  // namespace
}  // namespace isp
