// The byte trace: a session against the simulated device is recorded, with the entry string
// and the other secrets redacted; then a device that only plays the recorded replies back runs a
// second session to the same end, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/serial_trace.h"
#include "session_world.h"

namespace isp::test {
namespace {

// One tx or rx record of a trace, or the line settings of an open.
struct Record {
    uint32_t ms = 0;
    char kind = 0;  // 't', 'r', 'o' (open)
    std::vector<int> bytes;  // -1 = a redacted byte (any value)
    uint32_t baud = 0;
    char parity = 'N';
};

std::vector<Record> ParseTrace(const std::string& text) {
    std::vector<Record> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream l(line);
        Record r;
        std::string what;
        l >> r.ms >> what;
        if (what == "open") {
            std::string name, result;
            l >> name >> r.baud >> r.parity >> result;
            if (result != "ok") continue;
            r.kind = 'o';
        } else if (what == "tx" || what == "rx") {
            r.kind = what[0];
            std::string tok;
            while (l >> tok) {
                if (tok[0] == '<') {
                    // "<name, N bytes>": the name may hold spaces; N stands before "bytes>".
                    std::string n;
                    while (tok != "bytes>" && l >> tok) {
                        if (tok != "bytes>") n = tok;
                    }
                    for (int k = std::stoi(n); k > 0; --k) r.bytes.push_back(-1);
                } else {
                    r.bytes.push_back(std::stoi(tok, nullptr, 16));
                }
            }
        } else {
            continue;
        }
        out.push_back(r);
    }
    return out;
}

// Every byte of one kind of record in order (for opens: the rates).
std::vector<int> Flatten(const std::vector<Record>& records, char kind) {
    std::vector<int> out;
    for (const Record& r : records) {
        if (r.kind != kind) continue;
        if (kind == 'o') out.push_back(static_cast<int>(r.baud));
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    return out;
}

// The far end of the line that knows only the trace: it checks each byte the host sends against
// the recorded tx bytes and sends the recorded rx bytes once the host's bytes before them came,
// timed so that they are in by the recorded time.
class ReplayDevice : public sim::SimSerialDevice {
public:
    ReplayDevice(sim::VirtualLoop& loop, sim::SimLine& line, std::vector<Record> records)
        : loop_(loop), line_(line), records_(std::move(records)) {
        line_.attach(this);
    }
    void hostOpened(uint32_t, char) override {}
    void hostClosed() override {}
    void hostByte(uint8_t b) override {
        skipToTx();
        if (at_ >= records_.size()) {
            ++mismatches;
            return;
        }
        const int want = records_[at_].bytes[pos_];
        if (want >= 0 && want != b) ++mismatches;
        if (++pos_ == records_[at_].bytes.size()) {
            ++at_;
            pos_ = 0;
            sendReplies();
        }
    }
    bool finished() const { return at_ >= records_.size(); }
    int mismatches = 0;

private:
    void skipToTx() {
        while (at_ < records_.size() && records_[at_].kind != 't') {
            if (records_[at_].kind == 'r') return;  // replies still to send first
            note(records_[at_]);
            ++at_;
        }
    }
    void note(const Record& r) {
        if (r.kind != 'o') return;
        baud_ = r.baud;
        parity_ = r.parity;
    }
    // The rx records up to the next tx record go out now.
    void sendReplies() {
        while (at_ < records_.size() && records_[at_].kind != 't') {
            const Record& r = records_[at_++];
            note(r);
            if (r.kind != 'r') continue;
            Bytes bytes;
            for (int b : r.bytes) bytes.push_back(static_cast<uint8_t>(b < 0 ? 0 : b));
            const uint64_t wireUs = sim::SimLine::byteTimeNs(baud_, parity_) * bytes.size() / 1000;
            const uint64_t dueUs = uint64_t(r.ms) * 1000;
            const uint64_t startUs = dueUs > wireUs + loop_.nowUs() ? dueUs - wireUs : loop_.nowUs();
            const uint32_t baud = baud_;
            const char parity = parity_;
            loop_.at(startUs, [this, bytes, baud, parity] { line_.deviceSend(bytes, baud, parity); });
        }
    }

    sim::VirtualLoop& loop_;
    sim::SimLine& line_;
    std::vector<Record> records_;
    size_t at_ = 0, pos_ = 0;
    uint32_t baud_ = 115200;
    char parity_ = 'N';
};

// A session world whose serial ports write a trace.
struct TracedWorld : SessionProgram {
    TracedWorld() : SessionProgram({FilePackage{}}) {
        ctx = std::make_unique<Context>(platform, settings);
        ui.status().setGeometry(80, 200);
        ctx->rs.PortName = "COM1";
    }
    uint32_t program() {
        ctx->session.unattended = true;
        ctx->loader.programCursor = 1;
        Programowanie(*ctx);
        trace->flush();
        return ctx->session.exitCode & 0xFFu;
    }

    sim::VirtualLoop loop;
    sim::SimSerialSystem ports{loop};
    std::ostringstream text;
    Settings settings = SessionSettings();
    std::unique_ptr<TraceWriter> trace = std::make_unique<TraceWriter>(text, loop, TraceSecretsOf(settings));
    sim::SimHidBus hid{loop};
    FixedRandom random;
    Resources resources;
    ScriptedUi ui;
    TracingSerialSystem serial{ports, *trace};
    Platform platform{loop, serial, hid, random, ui, resources, programPath};
    std::unique_ptr<Context> ctx;
};

std::string Hex(const Bytes& b) {
    std::string s;
    char h[4];
    for (uint8_t x : b) {
        std::snprintf(h, sizeof h, " %02X", x);
        s += h;
    }
    return s;
}

TEST(ByteTrace, RecordsRedactedAndReplaysToTheSameEnd) {
    std::string recorded;
    {
        TracedWorld w;
        devsim::SimDevice dev(w.loop, w.ports, "COM1", Family1Device(w.settings));
        ASSERT_EQ(w.program(), 6u) << w.text.str();
        recorded = w.text.str();
    }
    // The entry string never appears; its redacted text does, in the right place.
    const Bytes entry = AccessBytes(SessionSettings(), access::Entry("1"));
    ASSERT_GE(entry.size(), 2u);
    EXPECT_EQ(recorded.find(Hex(entry)), std::string::npos);
    EXPECT_NE(recorded.find(" " + redacted(access::Entry("1"), entry.size())), std::string::npos) << recorded;
    EXPECT_NE(recorded.find(" open COM1 4800 N ok"), std::string::npos);
    if (std::getenv("ISP_SHOW_TRACE")) std::fputs(recorded.c_str(), stdout);

    const std::vector<Record> records = ParseTrace(recorded);
    ASSERT_GT(records.size(), 100u);
    TracedWorld replay;
    ReplayDevice dev(replay.loop, replay.ports.addPort("COM1"), records);
    EXPECT_EQ(replay.program(), 6u) << replay.text.str();
    EXPECT_EQ(dev.mismatches, 0);
    EXPECT_TRUE(dev.finished());
    // Both ways the same bytes (the replies may be read in other pieces).
    const std::vector<Record> again = ParseTrace(replay.text.str());
    for (char kind : {'t', 'r', 'o'}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(Flatten(again, kind), Flatten(records, kind));
    }
}

// Redaction holds when a secret goes out in pieces, between other records, or unfinished.
TEST(ByteTrace, SecretsSplitOverWritesAreRedacted) {
    sim::VirtualLoop loop;
    std::ostringstream out;
    {
        TraceWriter t(out, loop, {{"k", {0xA1, 0xA2, 0xA3, 0xA4}}});
        const uint8_t a[] = {0x01, 0xA1, 0xA2};
        const uint8_t b[] = {0xA3, 0xA4, 0x02};
        const uint8_t r[] = {0x2B};
        t.bytes(true, a, 3);
        t.bytes(false, r, 1);  // a reply between the pieces
        loop.advanceMs(5);
        t.bytes(true, b, 3);
        const uint8_t c[] = {0xA1, 0xA2, 0xA3};  // never completed
        t.bytes(true, c, 3);
    }
    const std::string text = out.str();
    EXPECT_EQ(text.find("A1"), std::string::npos) << text;
    EXPECT_EQ(text.find("A3"), std::string::npos) << text;
    EXPECT_NE(text.find("tx 01 <k, 4 bytes>"), std::string::npos) << text;
    EXPECT_NE(text.find(" <k, 3 bytes>"), std::string::npos) << text;
    EXPECT_LT(text.find("tx 01"), text.find("rx 2B")) << "records stay in order: " << text;
}

}  // namespace
}  // namespace isp::test
