/*
 * Wraps each port the tracing serial system creates so that opens, closes, modem-line changes,
 * failed writes and every byte sent or received go to a TraceWriter, stamped with the event loop's
 * clock. The writer queues every record and, per direction, keeps the sequence numbers of recent
 * unredacted bytes that could still be part of a secret. When a secret's bytes complete, they are
 * marked so that write() prints one redacted text for the whole run. emitReady() writes queued
 * records in order, stopping at the first byte still held until it is kHoldMs old or flush()
 * forces it out.
 */
#include "platform/serial_trace.h"

#include <algorithm>
#include <cstdio>

namespace isp {
namespace {

// Bytes held back for a possible secret are written anyway after this long (a split write that
// never completes); a held tail that begins a secret is then redacted as that secret.
constexpr uint32_t kHoldMs = 2000;

// Forwards every call to the inner port; only open, close, read, write and the modem-line setters
// add trace records.
class TracingPort : public ISerialPort {
public:
    TracingPort(std::unique_ptr<ISerialPort> inner, TraceWriter& trace) : inner_(std::move(inner)), trace_(trace) {}
    bool open(const std::string& name, uint32_t baud, char parity) override {
        const bool ok = inner_->open(name, baud, parity);
        trace_.event("open " + name + " " + std::to_string(baud) + " " + std::string(1, parity) +
                     (ok ? " ok" : " failed"));
        return ok;
    }
    void close() override {
        // Only a port that is open logs a close, so closing twice or closing an unopened port
        // leaves no record.
        if (inner_->isOpen()) trace_.event("close");
        inner_->close();
    }
    bool isOpen() const override { return inner_->isOpen(); }
    size_t available() override { return inner_->available(); }
    size_t read(uint8_t* buf, size_t max) override {
        const size_t n = inner_->read(buf, max);
        // A read that returns nothing adds no record.
        if (n > 0) trace_.bytes(false, buf, n);
        return n;
    }
    bool write(const uint8_t* data, size_t n) override {
        // The bytes are traced before the write is tried, so they appear even when it fails,
        // followed by a "write failed" record.
        trace_.bytes(true, data, n);
        const bool ok = inner_->write(data, n);
        if (!ok) trace_.event("write failed");
        return ok;
    }
    void setDTR(bool on) override {
        trace_.event(std::string("dtr ") + (on ? "1" : "0"));
        inner_->setDTR(on);
    }
    void setRTS(bool on) override {
        trace_.event(std::string("rts ") + (on ? "1" : "0"));
        inner_->setRTS(on);
    }
    bool getCTS() override { return inner_->getCTS(); }
    bool lost() const override { return inner_->lost(); }
    std::string lastError() const override { return inner_->lastError(); }
    uint32_t lastErrorCode() const override { return inner_->lastErrorCode(); }
    std::string note() const override { return inner_->note(); }

private:
    std::unique_ptr<ISerialPort> inner_;
    TraceWriter& trace_;
};

}  // namespace

// The secure-frame key is always included; access constants shorter than two bytes are left out,
// and stable_sort keeps equal-length entries in the map's name order.
std::vector<TraceSecret> TraceSecretsOf(const Settings& settings) {
    std::vector<TraceSecret> out;
    out.push_back({"secure frame key", Bytes(settings.secureFrameKey.begin(), settings.secureFrameKey.end())});
    for (const auto& [name, bytes] : settings.access)
        if (bytes.size() >= 2) out.push_back({name, bytes});
    // Longer secrets first, so that a secret inside another one is written as the longer one.
    std::stable_sort(out.begin(), out.end(),
                     [](const TraceSecret& a, const TraceSecret& b) { return a.bytes.size() > b.bytes.size(); });
    return out;
}

TraceWriter::TraceWriter(std::ostream& out, IEventLoop& clock, std::vector<TraceSecret> secrets)
    : out_(out), clock_(clock), secrets_(std::move(secrets)) {
    // maxLen_ stays 0 when there are no secrets, and bytes() then keeps nothing held.
    for (const auto& s : secrets_) maxLen_ = std::max(maxLen_, s.bytes.size());
    out_ << "# isp byte trace 1\n";
}

// Events are never held themselves but queue behind any held byte, so the file keeps the order in
// which things happened.
void TraceWriter::event(const std::string& text) {
    Item it;
    it.ms = clock_.nowMs();
    it.kind = 'e';
    // One record a line: a status line cannot break the format.
    for (char c : text) it.text += (c == '\n' || c == '\r') ? ' ' : c;
    queue_.push_back(std::move(it));
    emitReady(false);
}

void TraceWriter::bytes(bool toDevice, const uint8_t* data, size_t n) {
    const int dir = toDevice ? 0 : 1;
    auto& held = held_[dir];
    for (size_t i = 0; i < n; ++i) {
        Item it;
        it.ms = clock_.nowMs();
        it.kind = toDevice ? 't' : 'r';
        it.byte = data[i];
        queue_.push_back(std::move(it));
        // held stores sequence numbers, not positions, because the queue's front moves as records
        // are written; number minus base_ gives the current index.
        held.push_back(base_ + queue_.size() - 1);
        // Secrets are tried longest first, only against the tail of held that ends at this byte,
        // and the first match wins; for a secret AA BB CC, the byte CC completes the match and
        // marks the three bytes.
        for (size_t s = 0; s < secrets_.size(); ++s) {
            const Bytes& secret = secrets_[s].bytes;
            if (held.size() < secret.size()) continue;
            const size_t from = held.size() - secret.size();
            bool match = true;
            for (size_t k = 0; k < secret.size() && match; ++k)
                match = queue_[held[from + k] - base_].byte == secret[k];
            if (!match) continue;
            for (size_t k = 0; k < secret.size(); ++k) {
                Item& b = queue_[held[from + k] - base_];
                b.secret = static_cast<int>(s);
                b.first = k == 0;
                b.runLen = secret.size();
            }
            // Matched bytes leave held, so they are no longer waited for and cannot be counted in
            // another match.
            held.resize(from);
            break;
        }
        // Only the newest maxLen - 1 bytes can still begin a secret.
        if (maxLen_ > 0 && held.size() > maxLen_ - 1)
            held.erase(held.begin(), held.end() - static_cast<long>(maxLen_ - 1));
        if (maxLen_ == 0) held.clear();
    }
    emitReady(false);
}

void TraceWriter::flush() {
    emitReady(true);
    endLine();
    out_.flush();
}

void TraceWriter::emitReady(bool force) {
    const uint32_t now = clock_.nowMs();
    while (!queue_.empty()) {
        Item& front = queue_.front();
        const uint64_t seq = base_;
        const int dir = front.kind == 't' ? 0 : front.kind == 'r' ? 1 : -1;
        // A byte is held when its number is at or after the oldest held number of its direction;
        // events (dir -1) never are.
        const bool held = dir >= 0 && !held_[dir].empty() && seq >= held_[dir].front();
        if (held) {
            // Unforced, the loop stops here, so everything behind this byte waits too; a byte
            // queued at 1000 ms is written by the first call at 3000 ms or later.
            if (!force && now - front.ms < kHoldMs) break;
            // Written unfinished: a held tail that begins a secret is redacted as that secret.
            auto& h = held_[dir];
            // Each secret is tried against the held tail's suffixes, longest first, of at least
            // two bytes and shorter than the secret; if the tail is 11 AA BB and a secret begins
            // AA BB CC, the last two bytes become one two-byte redacted text.
            for (size_t s = 0; s < secrets_.size(); ++s) {
                const Bytes& secret = secrets_[s].bytes;
                for (size_t start = 0; start < h.size(); ++start) {
                    const size_t len = h.size() - start;
                    if (len < 2 || len >= secret.size()) continue;
                    bool prefix = true;
                    for (size_t k = 0; k < len && prefix; ++k) prefix = queue_[h[start + k] - base_].byte == secret[k];
                    if (!prefix) continue;
                    for (size_t k = 0; k < len; ++k) {
                        Item& b = queue_[h[start + k] - base_];
                        b.secret = static_cast<int>(s);
                        b.first = k == 0;
                        b.runLen = len;
                    }
                    h.resize(start);
                    break;
                }
            }
            // The direction's held bytes are all released at once; those not marked are written as
            // plain hex.
            h.clear();
        }
        write(front);
        queue_.pop_front();
        // base_ advances with each pop so that it stays the sequence number of the new front.
        ++base_;
    }
}

void TraceWriter::endLine() {
    if (lineKind_ == 0) return;
    // A record such as "1500 tx 02 A1"; each byte or redacted text already carries its leading
    // space.
    out_ << lineMs_ << (lineKind_ == 't' ? " tx" : " rx") << line_ << "\n";
    line_.clear();
    lineKind_ = 0;
}

void TraceWriter::write(const Item& item) {
    if (item.kind == 'e') {
        endLine();
        out_ << item.ms << " " << item.text << "\n";
        return;
    }
    // A new line starts whenever the direction or the millisecond changes, and an event record in
    // between also ends it.
    if (lineKind_ != item.kind || lineMs_ != item.ms) {
        endLine();
        lineKind_ = item.kind;
        lineMs_ = item.ms;
    }
    // Only the first byte of a marked run writes the text; the run's other bytes add nothing.
    if (item.secret >= 0) {
        if (item.first) {
            line_ += " " + redacted(secrets_[static_cast<size_t>(item.secret)].name, item.runLen);
        }
        return;
    }
    char hex[4];
    // Four chars hold the space, two digits and the terminator.
    std::snprintf(hex, sizeof hex, " %02X", item.byte);
    line_ += hex;
}

std::unique_ptr<ISerialPort> TracingSerialSystem::createPort() {
    return std::make_unique<TracingPort>(inner_.createPort(), trace_);
}

}  // namespace isp
