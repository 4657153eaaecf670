#include "platform/posix/hid_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace isp {
namespace {

constexpr size_t kMaxLine = 8192;       // longer lines are dropped whole
constexpr size_t kMaxText = 255;        // bytes of a device string
constexpr size_t kMaxReport = 1025;     // bytes of a report, report number included
constexpr uint32_t kMaxReportLength = 1025;

bool ValidId(const std::string& id) {
    if (id.empty() || id.size() > 32) return false;
    for (char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex field ("-" = empty) into bytes; nullopt when malformed or longer than max.
std::optional<std::string> HexField(const std::string& f, size_t max) {
    if (f == "-") return std::string();
    if (f.empty() || f.size() % 2 != 0 || f.size() / 2 > max) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < f.size(); i += 2) {
        const int hi = HexDigit(f[i]), lo = HexDigit(f[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return out;
}

std::optional<uint16_t> Hex16(const std::string& f) {
    if (f.size() != 4) return std::nullopt;
    uint16_t v = 0;
    for (char c : f) {
        const int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        v = static_cast<uint16_t>(v << 4 | d);
    }
    return v;
}

std::optional<uint16_t> Length(const std::string& f) {
    if (f.empty() || f.size() > 5) return std::nullopt;
    uint32_t v = 0;
    for (char c : f) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v == 0 || v > kMaxReportLength) return std::nullopt;
    return static_cast<uint16_t>(v);
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t sp = line.find(' ', at);
        out.push_back(line.substr(at, sp - at));
        if (sp == std::string::npos) break;
        at = sp + 1;
    }
    return out;
}

std::string Hex(const std::vector<uint8_t>& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (uint8_t x : b) {
        s.push_back(d[x >> 4]);
        s.push_back(d[x & 15]);
    }
    return s.empty() ? "-" : s;
}

}  // namespace

struct SocketHidBus::Impl {
    IEventLoop& loop;
    SocketHidBus& bus;
    const uint32_t openTimeoutMs;
    int fd = -1;
    int stopPipe[2] = {-1, -1};
    std::thread reader;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    // Shared with the reader thread.
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, HidDeviceInfo> devices;
    bool ready = false;
    bool closed = false;
    std::string pendingOpen;
    std::optional<bool> openAnswer;

    // Loop thread only.
    std::map<HidHandle, std::string> handles;
    HidHandle nextHandle = 1;

    Impl(IEventLoop& l, SocketHidBus& b, const std::string& path, uint32_t readyMs, uint32_t openMs)
        : loop(l), bus(b), openTimeoutMs(openMs) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.empty() || path.size() >= sizeof addr.sun_path) return;
        std::memcpy(addr.sun_path, path.data(), path.size());
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::pipe2(stopPipe, O_CLOEXEC) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        reader = std::thread([this] { readLoop(); });
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::milliseconds(readyMs), [this] { return ready || closed; });
    }

    ~Impl() {
        *alive = false;
        if (stopPipe[1] >= 0) {
            const char c = 1;
            ssize_t r = ::write(stopPipe[1], &c, 1);
            (void)r;
        }
        if (reader.joinable()) reader.join();
        if (fd >= 0) ::close(fd);
        for (int p : stopPipe)
            if (p >= 0) ::close(p);
    }

    bool connected() {
        std::lock_guard<std::mutex> lock(m);
        return fd >= 0 && !closed;
    }

    // Loop thread: one whole line to the server. False when the connection is gone.
    bool sendLine(const std::string& line) {
        if (!connected()) return false;
        const std::string out = line + "\n";
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    void post(std::function<void()> fn) {
        loop.post([flag = alive, fn = std::move(fn)] {
            if (*flag) fn();
        });
    }

    // ---- reader thread ----

    void readLoop() {
        std::string pending;
        bool dropping = false;  // inside a line that grew too long
        char buf[4096];
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (p[1].revents) return;  // asked to stop: not a disconnection
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buf[i];
                if (c == '\n') {
                    if (!dropping) line(pending);
                    pending.clear();
                    dropping = false;
                } else if (!dropping) {
                    pending.push_back(c);
                    if (pending.size() > kMaxLine) {
                        pending.clear();
                        dropping = true;
                    }
                }
            }
        }
        disconnected();
    }

    void line(std::string text) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        const std::vector<std::string> f = Fields(text);
        const std::string& word = f[0];
        if (word == "dev" && f.size() == 10) dev(f);
        else if (word == "ready" && f.size() == 1) markReady();
        else if (word == "gone" && f.size() == 2 && ValidId(f[1])) gone(f[1]);
        else if ((word == "open-ok" || word == "open-fail") && f.size() == 2 && ValidId(f[1]))
            openAnswered(f[1], word == "open-ok");
        else if (word == "in" && f.size() == 3 && ValidId(f[1])) input(f[1], f[2]);
        // Anything else is ignored.
    }

    void dev(const std::vector<std::string>& f) {
        if (!ValidId(f[1])) return;
        const auto vid = Hex16(f[2]), pid = Hex16(f[3]);
        const auto inLen = Length(f[4]), outLen = Length(f[5]);
        const auto product = HexField(f[6], kMaxText), serial = HexField(f[7], kMaxText);
        const auto maker = HexField(f[8], kMaxText), location = HexField(f[9], kMaxText);
        if (!vid || !pid || !inLen || !outLen || !product || !serial || !maker || !location) return;
        HidDeviceInfo d;
        d.path = f[1];
        d.vendorId = *vid;
        d.productId = *pid;
        d.inputReportLength = *inLen;
        d.outputReportLength = *outLen;
        d.product = *product;
        d.serial = *serial;
        d.manufacturer = *maker;
        d.location = *location;
        bool announce = false;
        {
            std::lock_guard<std::mutex> lock(m);
            if (!devices.emplace(d.path, d).second) return;  // an id is new for every attachment
            announce = ready;
        }
        // The devices present at the connect are the first list, not arrivals.
        if (announce) post([this, d] {
            if (bus.onChange) bus.onChange();
            if (bus.onArrival) bus.onArrival(d);
        });
    }

    void markReady() {
        std::lock_guard<std::mutex> lock(m);
        ready = true;
        cv.notify_all();
    }

    void gone(const std::string& id) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (devices.erase(id) == 0) return;
            if (pendingOpen == id && !openAnswer) {
                openAnswer = false;
                cv.notify_all();
            }
        }
        post([this, id] {
            if (bus.onChange) bus.onChange();
            if (bus.onRemoval) bus.onRemoval(id);
        });
    }

    void openAnswered(const std::string& id, bool ok) {
        std::lock_guard<std::mutex> lock(m);
        if (pendingOpen != id || openAnswer) return;  // late or unasked: ignored
        openAnswer = ok;
        cv.notify_all();
    }

    void input(const std::string& id, const std::string& hex) {
        const auto bytes = HexField(hex, kMaxReport);
        if (!bytes || bytes->empty()) return;
        std::vector<uint8_t> report(bytes->begin(), bytes->end());
        post([this, id, report = std::move(report)] {
            // Reports of an attachment that is not open (any more) are dropped.
            HidHandle h = 0;
            for (const auto& [handle, open] : handles)
                if (open == id) h = handle;
            if (h == 0 || !bus.onReport) return;
            bus.onReport(h, report[0], report.data() + 1, report.size() - 1);
        });
    }

    void disconnected() {
        std::map<std::string, HidDeviceInfo> lost;
        {
            std::lock_guard<std::mutex> lock(m);
            closed = true;
            lost.swap(devices);
            if (!pendingOpen.empty() && !openAnswer) openAnswer = false;
            cv.notify_all();
        }
        if (lost.empty()) return;
        post([this, lost] {
            if (bus.onChange) bus.onChange();
            for (const auto& [id, d] : lost)
                if (bus.onRemoval) bus.onRemoval(id);
        });
    }

    // ---- loop thread ----

    std::vector<HidDeviceInfo> enumerate() {
        std::lock_guard<std::mutex> lock(m);
        std::vector<HidDeviceInfo> out;
        for (const auto& [id, d] : devices) out.push_back(d);
        return out;
    }

    HidHandle open(const std::string& id) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (!devices.count(id)) return 0;
            pendingOpen = id;
            openAnswer.reset();
        }
        bool ok = sendLine("open " + id);
        if (ok) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, std::chrono::milliseconds(openTimeoutMs), [this] { return openAnswer.has_value(); });
            ok = openAnswer.value_or(false);
            pendingOpen.clear();
        } else {
            std::lock_guard<std::mutex> lock(m);
            pendingOpen.clear();
        }
        if (!ok) {
            sendLine("close " + id);  // an answer that comes late leaves nothing open
            return 0;
        }
        const HidHandle h = nextHandle++;
        handles[h] = id;
        return h;
    }

    void close(HidHandle h) {
        auto it = handles.find(h);
        if (it == handles.end()) return;
        sendLine("close " + it->second);
        handles.erase(it);
    }

    bool write(HidHandle h, const std::vector<uint8_t>& report, std::string& error, uint32_t& code) {
        auto it = handles.find(h);
        bool present = false;
        if (it != handles.end()) {
            std::lock_guard<std::mutex> lock(m);
            present = devices.count(it->second) != 0;
        }
        if (!present || report.empty()) {
            error = std::strerror(ENODEV);
            code = ENODEV;
            return false;
        }
        if (!sendLine("out " + it->second + " " + Hex(report))) {
            error = std::strerror(EPIPE);
            code = EPIPE;
            return false;
        }
        return true;
    }
};

SocketHidBus::SocketHidBus(IEventLoop& loop, const std::string& socketPath, uint32_t readyTimeoutMs,
                           uint32_t openTimeoutMs)
    : impl_(std::make_unique<Impl>(loop, *this, socketPath, readyTimeoutMs, openTimeoutMs)) {}
SocketHidBus::~SocketHidBus() = default;
bool SocketHidBus::available() const { return impl_->connected(); }
std::vector<HidDeviceInfo> SocketHidBus::enumerate() { return impl_->enumerate(); }
HidHandle SocketHidBus::open(const std::string& path) { return impl_->open(path); }
void SocketHidBus::close(HidHandle h) { impl_->close(h); }
bool SocketHidBus::write(HidHandle h, const std::vector<uint8_t>& report, std::string& error,
                         uint32_t& errorCode) {
    return impl_->write(h, report, error, errorCode);
}

}  // namespace isp
