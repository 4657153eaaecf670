/*
 * Implements the HID bus over a byte stream that carries one text line per message, with
 * space-separated fields and binary values in hex. A reader thread splits the incoming bytes into
 * lines, parses them, and keeps the device table and the pending open answer under one mutex. It
 * hands arrivals, removals and reports to the loop thread through the event loop's post. The loop
 * thread sends "open", "close" and "out" lines, and open() blocks on a condition variable until
 * the reader records the answer. ParseHidBusAddress takes either a path or a tcp address that must
 * be loopback.
 */
#include "platform/hid_stream_bus.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace isp {
namespace {

// A line longer than this is discarded along with everything up to its next newline, so a peer
// that never sends a newline cannot make the buffer grow without bound.
constexpr size_t kMaxLine = 8192;       // longer lines are dropped whole
constexpr size_t kMaxText = 255;        // bytes of a device string
constexpr size_t kMaxReport = 1025;     // bytes of a report, report number included
constexpr uint32_t kMaxReportLength = 1025;

// Ids of 1 to 32 characters, limited to letters, digits and . _ : -; a line with any other id is
// ignored, and since ids are copied unescaped into outgoing "open <id>" lines, a space or newline
// in one would split those lines.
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

// Exactly four hex digits: "04d8" gives 0x04D8, while "4d8" is rejected.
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

// Up to five decimal digits, leading zeros allowed, 1..kMaxReportLength: "0064" gives 64, while
// "0" and "1026" are rejected; five digits cannot overflow the uint32_t.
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

// Splits at each single space, so two spaces in a row yield an empty field and an empty line
// yields one empty field; out therefore always has at least one element, which line() relies on
// when it reads f[0].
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

// Lowercase hex, with "-" for an empty vector, matching what HexField reads back as empty.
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


const char* const kLoopbackOnly =
    "the simulated HID bus is reached over loopback only (127.0.0.0/8 or ::1)";

// A decimal number of at most maxDigits digits, without leading zeros.
std::optional<uint32_t> Decimal(const std::string& f, size_t maxDigits) {
    if (f.empty() || f.size() > maxDigits || (f.size() > 1 && f[0] == '0')) return std::nullopt;
    uint32_t v = 0;
    for (char c : f) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return v;
}

// a.b.c.d in decimal, each 0..255.
std::optional<std::vector<uint8_t>> Ipv4(const std::string& host) {
    std::vector<uint8_t> out;
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = host.find('.', at);
        if ((i < 3) != (dot != std::string::npos)) return std::nullopt;
        const auto part = Decimal(host.substr(at, dot == std::string::npos ? std::string::npos : dot - at), 3);
        if (!part || *part > 255) return std::nullopt;
        out.push_back(static_cast<uint8_t>(*part));
        at = dot + 1;
    }
    return out;
}

}  // namespace


std::optional<HidBusAddress> ParseHidBusAddress(const std::string& text, std::string& why) {
    HidBusAddress a;
    if (text.rfind("tcp:", 0) != 0) {
        if (text.empty()) {
            why = "no address given";
            return std::nullopt;
        }
        a.path = text;
        return a;
    }
    a.tcp = true;
    const std::string rest = text.substr(4);
    std::string host, port;
    // Bracketed form: "tcp:[::1]:7" gives host "::1" and port "7"; the check after ']' requires a
    // ':' to follow it.
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            why = "it is not of the form tcp:127.0.0.1:<port> or tcp:[::1]:<port>";
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        if (host != "::1") {
            why = "[" + host + "] is not the loopback address ::1: " + kLoopbackOnly;
            return std::nullopt;
        }
        a.ipv6 = true;
    } else {
        // Splitting at the last colon means an unbracketed "::1:80" reaches Ipv4, fails there, and
        // gets the bracket hint because its host contains ':'.
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos || colon == 0) {
            why = "it is not of the form tcp:127.0.0.1:<port> or tcp:[::1]:<port>";
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        const auto v4 = Ipv4(host);
        if (!v4) {
            why = (host.find(':') != std::string::npos ? "an IPv6 address goes in brackets ([::1]): "
                                                        : "\"" + host + "\" is not a numeric address (host names are not looked up): ") +
                  std::string(kLoopbackOnly);
            return std::nullopt;
        }
        if ((*v4)[0] != 127) {
            why = host + " is not a loopback address: " + kLoopbackOnly;
            return std::nullopt;
        }
        for (int i = 0; i < 4; ++i) a.ipv4[i] = (*v4)[i];
    }
    // The same limit applies to both forms; Decimal's rule against leading zeros also rejects
    // "08080".
    const auto p = Decimal(port, 5);
    if (!p || *p == 0 || *p > 65535) {
        why = "the port must be a number from 1 to 65535";
        return std::nullopt;
    }
    a.port = static_cast<uint16_t>(*p);
    return a;
}

// alive is shared with every closure this object posts, so a closure that runs after destruction
// does nothing.
struct StreamHidBus::Impl {
    IEventLoop& loop;
    StreamHidBus& bus;
    const uint32_t openTimeoutMs;
    std::unique_ptr<HidBusStream> stream;
    const std::string connectError;
    std::thread reader;
    std::atomic<bool> stopping{false};
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    // Shared with the reader thread.
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, HidDeviceInfo> devices;
    bool ready = false;
    bool closed = false;
    // Id of the one open() in progress, empty when none; openAnswer stays empty until the reader,
    // a removal or a disconnect settles it.
    std::string pendingOpen;
    std::optional<bool> openAnswer;

    // Loop thread only.
    std::map<HidHandle, std::string> handles;
    HidHandle nextHandle = 1;

    // Without a stream no thread starts, connected() stays false and error() gives the reason.
    // Otherwise construction waits up to readyMs for the "ready" line or a disconnect, so an
    // enumerate() made right after it sees the first list; after a timeout it goes on anyway.
    Impl(IEventLoop& l, StreamHidBus& b, HidBusConnection c, uint32_t readyMs, uint32_t openMs)
        : loop(l), bus(b), openTimeoutMs(openMs), stream(std::move(c.stream)), connectError(std::move(c.error)) {
        if (!stream) return;
        reader = std::thread([this] { readLoop(); });
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::milliseconds(readyMs), [this] { return ready || closed; });
    }

    // alive is cleared first so that closures already posted (they capture this) become no-ops.
    // stopping is set before the interrupt so readLoop returns without calling disconnected(). The
    // join comes before the reset because the reader uses the stream.
    ~Impl() {
        *alive = false;
        stopping = true;
        if (stream) stream->interrupt();
        if (reader.joinable()) reader.join();
        stream.reset();
    }

    bool connected() {
        std::lock_guard<std::mutex> lock(m);
        return stream && !closed;
    }

    // Loop thread: one whole line to the server. False when the connection is gone.
    bool sendLine(const std::string& line) {
        if (!connected()) return false;
        const std::string out = line + "\n";
        return stream->send(out.data(), out.size());
    }

    void post(std::function<void()> fn) {
        loop.post([flag = alive, fn = std::move(fn)] {
            if (*flag) fn();
        });
    }

    // ---- reader thread ----

    void readLoop() {
        // A line over kMaxLine clears pending and sets dropping, which skips bytes up to the next
        // newline: 9000 bytes then '\n' deliver nothing, and the next line is read normally. A
        // receive of zero bytes ends the loop as a disconnection.
        std::string pending;
        bool dropping = false;  // inside a line that grew too long
        char buf[4096];
        for (;;) {
            const size_t n = stream->receive(buf, sizeof buf);
            if (stopping) return;  // asked to stop: not a disconnection
            if (n == 0) break;
            for (size_t i = 0; i < n; ++i) {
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

    // One trailing '\r' is removed. Each word needs its exact field count, so "ready x" or a "dev"
    // line with nine fields is ignored.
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

    // Any malformed field drops the whole line. A repeated id keeps its first entry and announces
    // nothing; devices added before "ready" are recorded without being announced.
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

    // An unknown id is ignored. If an open() is waiting on this id, it is answered false at once
    // instead of running out its timeout.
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

    // An empty report is refused because report[0] is the report number. The handle is looked up
    // at delivery time on the loop thread, and when one id has several handles, the highest one
    // gets the report.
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

    // Setting closed makes connected() false, so every later sendLine fails and a waiting open()
    // is answered false. The known devices go out as removals in one closure: onChange once, then
    // onRemoval for each id in id order.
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

    // Returns 0 for an id not in the table. pendingOpen is set before the line is sent, so an
    // answer that arrives at once is still matched. The wait blocks the loop thread for up to
    // openTimeoutMs and runs no events meanwhile.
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

    // An unknown handle is ignored. The handle is removed even when the close line cannot be sent,
    // and reports already posted for it are then dropped by input's lookup.
    void close(HidHandle h) {
        auto it = handles.find(h);
        if (it == handles.end()) return;
        sendLine("close " + it->second);
        handles.erase(it);
    }

    // ENODEV covers an unknown handle, a device that has gone, or an empty report; EPIPE covers a
    // closed connection or a failed send.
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

// Blocks for up to readyTimeoutMs while Impl waits for the server's first device list.
StreamHidBus::StreamHidBus(IEventLoop& loop, HidBusConnection connection, uint32_t readyTimeoutMs,
                           uint32_t openTimeoutMs)
    : impl_(std::make_unique<Impl>(loop, *this, std::move(connection), readyTimeoutMs, openTimeoutMs)) {}
StreamHidBus::~StreamHidBus() = default;
// True only while a stream exists and the reader has not seen its end.
bool StreamHidBus::available() const { return impl_->connected(); }
const std::string& StreamHidBus::error() const { return impl_->connectError; }
std::vector<HidDeviceInfo> StreamHidBus::enumerate() { return impl_->enumerate(); }
HidHandle StreamHidBus::open(const std::string& path) { return impl_->open(path); }
void StreamHidBus::close(HidHandle h) { impl_->close(h); }
bool StreamHidBus::write(HidHandle h, const std::vector<uint8_t>& report, std::string& error,
                         uint32_t& errorCode) {
    return impl_->write(h, report, error, errorCode);
}

}  // namespace isp
