/*
 * Serves simulated HID modules to client programs over a line-based text protocol on a Unix socket
 * or a loopback TCP socket. Each plugged `HidModule` gets a `Slot` as its `HidPort`, through which
 * the module reads the server's steady clock, queues timers and reports input. `arrive` and
 * `leave` give a slot a "hid-N" id or take it away, announcing "dev" and "gone" lines to every
 * client. Clients send "open", "close" and "out" lines, and output reports reach a module only
 * while its slot is open. `run` is the single loop: it fires due timers, drops closed clients and
 * polls with a timeout bounded by the next timer, then accepts and reads.
 */
#include "tools/devsim/hid/bus_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace isp::devsim {
namespace {

constexpr uint16_t kMakerVendorId = 0x24D5;
constexpr size_t kMaxLine = 8192;

// Writes n bytes as lowercase hex, e.g. {0x0A, 0xFF} gives "0aff". Empty input gives "-", so a
// field never drops out of a space-separated line.
std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s.empty() ? "-" : s;
}
std::string hexText(const std::string& t) { return hex(reinterpret_cast<const uint8_t*>(t.data()), t.size()); }

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fails on empty or odd-length text or any non-hex character. Both cases of hex letters are
// accepted.
bool unhex(const std::string& s, std::vector<uint8_t>& out) {
    out.clear();
    if (s.empty() || s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        int h = digit(s[i]), l = digit(s[i + 1]);
        if (h < 0 || l < 0) return false;
        out.push_back(static_cast<uint8_t>(h << 4 | l));
    }
    return true;
}

// Always four lowercase digits, e.g. 0x1a gives "001a".
std::string hex4(uint16_t v) {
    char s[8];
    std::snprintf(s, sizeof s, "%04x", v);
    return s;
}

}  // namespace

// One module on the bus: its current attachment and whether the program holds it open.
struct HidBusServer::Slot : HidPort {
    HidBusServer& server;
    HidModule* module = nullptr;
    HidModuleProfile identity;  // the strings it lists with
    std::string id;             // empty while off the bus
    bool open = false;
    bool pulled = false;        // out for good
    // Counts accepted output reports toward `pullAfterReports`.
    uint64_t reports = 0;

    explicit Slot(HidBusServer& s) : server(s) {}
    uint64_t nowUs() override { return server.nowUs(); }
    void schedule(uint64_t delayUs, std::function<void()> fn) override {
        // Timers go into the server's own queue as an absolute due time on its steady clock.
        server.at(server.nowUs() + delayUs, std::move(fn));
    }
    void input(const std::vector<uint8_t>& report) override {
        // Input is dropped while the slot is off the bus or not opened. Otherwise it is broadcast
        // to every client, not only the one that opened it.
        if (id.empty() || !open) return;
        server.broadcast("in " + id + " " + hex(report.data(), report.size()));
    }
    void leave() override {
        server.leave(*this);
        // When `backSerial` is set, the slot's serial is replaced by it, so the next arrival lists
        // with that serial.
        if (!identity.backSerial.empty()) identity.serial = identity.backSerial;
    }
    void arrive() override {
        // A slot that was pulled out never arrives again.
        if (!pulled) server.arrive(*this);
    }
};

HidBusServer::HidBusServer(const std::string& address, std::function<void(const std::string&)> log)
    : log_(std::move(log)) {
    startUs_ = nowUs();
    // A "tcp:" prefix selects TCP; any other text is taken as a Unix socket path.
    if (address.rfind("tcp:", 0) == 0) {
        listenTcp(address.substr(4));
    } else {
        path_ = address;
        address_ = address;
        listenUnix();
    }
}

bool HidBusServer::listenUnix() {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // `sun_path` must hold the path plus its terminating zero, which the zeroed `a{}` supplies.
    if (path_.empty() || path_.size() >= sizeof a.sun_path) {
        error_ = "not a usable socket path";
        return false;
    }
    std::memcpy(a.sun_path, path_.data(), path_.size());
    ::unlink(path_.c_str());
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_ >= 0 && ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 4) == 0)
        return true;
    error_ = std::strerror(errno);
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    // Clearing `path_` keeps the destructor from unlinking a file this server did not bind.
    path_.clear();
    return false;
}

// host:port with a numeric loopback host; the bus never listens beyond this machine.
bool HidBusServer::listenTcp(const std::string& hostPort) {
    // The last colon splits host and port, so an IPv6 host keeps its colons: "[::1]:5000" gives
    // host "[::1]" and port "5000".
    const size_t colon = hostPort.rfind(':');
    std::string host = colon == std::string::npos ? "" : hostPort.substr(0, colon);
    const std::string port = colon == std::string::npos ? "" : hostPort.substr(colon + 1);
    char* end = nullptr;
    const unsigned long number = std::strtoul(port.c_str(), &end, 10);
    // `*end != '\0'` rejects a port with trailing non-digits, and values above 65535 are refused.
    if (port.empty() || *end != '\0' || number > 65535) {
        error_ = "wants tcp:127.0.0.1:<port> or tcp:[::1]:<port> (port 0: any free port)";
        return false;
    }
    sockaddr_storage st{};
    socklen_t length = 0;
    // Square brackets mark an IPv6 host, which must then be the loopback address.
    const bool v6 = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (v6) {
        host = host.substr(1, host.size() - 2);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&st);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(number));
        if (::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1 || !IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
            error_ = "listens on a loopback address only (127.x.y.z or [::1])";
            return false;
        }
        length = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&st);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(number));
        if (::inet_pton(AF_INET, host.c_str(), &in->sin_addr) != 1 ||
            (ntohl(in->sin_addr.s_addr) >> 24) != 127) {
            error_ = "listens on a loopback address only (127.x.y.z or [::1])";
            return false;
        }
        length = sizeof *in;
    }
    listen_ = ::socket(st.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    // `SO_REUSEADDR` lets the port be bound again soon after an earlier server closed it.
    if (listen_ >= 0) ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // `getsockname` reads back the bound address, so a requested port 0 yields the port actually
    // assigned.
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&st), length) != 0 || ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&st), &length) != 0) {
        error_ = std::strerror(errno);
        if (listen_ >= 0) ::close(listen_);
        listen_ = -1;
        return false;
    }
    const uint16_t taken = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&st)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&st)->sin_port);
    address_ = "tcp:" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(taken);
    return true;
}

HidBusServer::~HidBusServer() {
    for (Client& c : clients_)
        if (c.fd >= 0) ::close(c.fd);
    if (listen_ >= 0) {
        ::close(listen_);
        // Only a Unix socket this server bound leaves a file to remove.
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    modules_.clear();
}

// Uses the steady clock, so timer due times are not moved by wall-clock changes.
uint64_t HidBusServer::nowUs() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// `run` takes the first entry of `timers_` as the earliest due, so the queue is ordered by due
// time.
void HidBusServer::at(uint64_t dueUs, std::function<void()> fn) { timers_.emplace(dueUs, std::move(fn)); }

HidModule& HidBusServer::plug(HidModuleProfile profile) {
    slots_.push_back(std::make_unique<Slot>(*this));
    Slot& s = *slots_.back();
    // The identity is copied before the profile is moved into the module, because the slot's
    // listing strings come from this copy.
    s.identity = profile;
    modules_.push_back(std::make_unique<HidModule>(std::move(profile), s));
    s.module = modules_.back().get();
    arrive(s);
    return *s.module;
}

const std::vector<std::unique_ptr<HidModule>>& HidBusServer::modules() const { return modules_; }

std::string HidBusServer::devLine(const Slot& s) const {
    const HidModuleProfile& p = s.identity;
    return "dev " + s.id + " " + hex4(kMakerVendorId) + " " + hex4(p.productId) + " " +
           std::to_string(p.inputReportLength) + " " + std::to_string(p.outputReportLength) + " " + hexText(p.product) +
           " " + hexText(p.serial) + " " + hexText(p.manufacturer) + " " + hexText(p.location);
}

void HidBusServer::arrive(Slot& s) {
    // Calling this again while the slot is on the bus does nothing, so a slot never holds two ids.
    if (!s.id.empty()) return;
    // Ids are never reused: a module that leaves and comes back gets a fresh number, e.g. hid-1
    // then hid-3.
    s.id = "hid-" + std::to_string(++nextId_);
    s.open = false;
    log_("BUS dev " + s.id + " (" + s.identity.product + " " + s.identity.serial + ")");
    broadcast(devLine(s));
}

void HidBusServer::leave(Slot& s) {
    if (s.id.empty()) return;
    log_("BUS gone " + s.id);
    broadcast("gone " + s.id);
    s.id.clear();
    s.open = false;
}

// Searches the slots in order; slots off the bus are skipped, so no id can match one.
HidBusServer::Slot* HidBusServer::byId(const std::string& id) {
    for (auto& s : slots_)
        if (!s->id.empty() && s->id == id) return s.get();
    return nullptr;
}

// Keeps sending until the whole line is out, waiting up to 100 ms on each `EAGAIN`. `MSG_NOSIGNAL`
// turns a vanished peer into an error instead of SIGPIPE.
void HidBusServer::sendTo(Client& c, const std::string& line) {
    if (c.fd < 0) return;
    const std::string out = line + "\n";
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::send(c.fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{c.fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n <= 0) {
            ::close(c.fd);
            // A descriptor of -1 makes later sends skip this client and has `run` remove it on its
            // next pass.
            c.fd = -1;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void HidBusServer::broadcast(const std::string& line) {
    for (Client& c : clients_) sendTo(c, line);
}

void HidBusServer::accept() {
    for (;;) {
        // The listening socket is non-blocking, so this accepts every pending connection and
        // returns on the first failure.
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // Every line is a message of its own (a no-op on a Unix socket).
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        clients_.push_back(Client{fd, {}, false});
        log_("BUS program connected");
        Client& c = clients_.back();
        // A new client first hears every module now on the bus, then "ready".
        for (auto& s : slots_)
            if (!s->id.empty()) sendTo(c, devLine(*s));
        sendTo(c, "ready");
    }
}

void HidBusServer::readClient(Client& c) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // `EAGAIN` means everything available has been read.
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            log_("BUS program disconnected");
            ::close(c.fd);
            c.fd = -1;
            // Whatever it held open is closed with it.
            for (auto& s : slots_) s->open = false;
            return;
        }
        // Lines end at '\n' only; a CR stays part of the line.
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                if (!c.dropping) line(c, c.pending);
                c.pending.clear();
                c.dropping = false;
            } else if (!c.dropping) {
                c.pending.push_back(buf[i]);
                // A line longer than `kMaxLine` is discarded up to and including its newline.
                if (c.pending.size() > kMaxLine) {
                    c.pending.clear();
                    c.dropping = true;
                }
            }
        }
    }
}

void HidBusServer::line(Client& c, const std::string& text) {
    // The first word is the command and the rest its argument; unknown commands are ignored.
    const size_t sp = text.find(' ');
    const std::string word = text.substr(0, sp);
    const std::string rest = sp == std::string::npos ? "" : text.substr(sp + 1);
    if (word == "open") {
        Slot* s = byId(rest);
        log_("BUS open " + rest + (s ? "" : " (not there)"));
        if (s) s->open = true;
        // Only the requesting client gets the answer, and "open-fail" names the id it asked for.
        sendTo(c, (s ? "open-ok " : "open-fail ") + rest);
    } else if (word == "close") {
        // Closing sends no reply.
        if (Slot* s = byId(rest)) s->open = false;
        log_("BUS close " + rest);
    } else if (word == "out") {
        const size_t sp2 = rest.find(' ');
        Slot* s = byId(rest.substr(0, sp2));
        std::vector<uint8_t> report;
        // Malformed "out" lines are dropped without a reply. For example, "out hid-2 0a0b"
        // delivers the report {0x0A, 0x0B}.
        if (!s || !s->open || sp2 == std::string::npos || !unhex(rest.substr(sp2 + 1), report)) return;
        s->module->outputReport(report);
        // A `pullAfterReports` of 0 never pulls. With 3, the slot leaves after its third accepted
        // report and stays off the bus for good.
        if (s->identity.pullAfterReports != 0 && ++s->reports >= s->identity.pullAfterReports && !s->pulled) {
            log_("BUS pulled out " + s->id);
            s->pulled = true;
            // This is the server's `leave`, not the slot's, so the serial is not replaced by
            // `backSerial`.
            leave(*s);
        }
    }
}

void HidBusServer::run(volatile std::sig_atomic_t& stop) {
    while (!stop) {
        // Timers that are due.
        for (;;) {
            auto it = timers_.begin();
            // `begin()` is read again on each pass, so a timer that a callback adds and that is
            // already due runs in the same pass.
            if (it == timers_.end() || it->first > nowUs()) break;
            // The callback is moved out and erased before it runs, so it may change `timers_`
            // safely.
            auto fn = std::move(it->second);
            timers_.erase(it);
            fn();
        }
        // Closed clients are removed before the poll list is built, so `fds[i]` matches
        // `clients_[i-1]`.
        std::erase_if(clients_, [](const Client& c) { return c.fd < 0; });
        std::vector<pollfd> fds{{listen_, POLLIN, 0}};
        for (Client& c : clients_) fds.push_back({c.fd, POLLIN, 0});
        int timeoutMs = 100;
        if (!timers_.empty()) {
            const uint64_t due = timers_.begin()->first, now = nowUs();
            // The wait is rounded up to whole milliseconds and capped at 100, e.g. a timer 2.5 ms
            // away gives 3 ms.
            timeoutMs = due <= now ? 0 : static_cast<int>(std::min<uint64_t>((due - now + 999) / 1000, 100));
        }
        // On a timeout or a failed poll the loop goes round again, so timers and `stop` are
        // rechecked.
        if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) continue;
        if (fds[0].revents & POLLIN) accept();
        // `accept` appends new clients after the polled ones, so the indices still match for those
        // being read.
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents) readClient(clients_[i - 1]);
    }
}

}  // namespace isp::devsim
