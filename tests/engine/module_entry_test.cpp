// The shared module entries in virtual time, against small devices written here from the
// device's side of the line: a receiver card, a module that takes a start text, and a module
// that runs the challenge handshake.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/module_entry/module_entry.h"
#include "engine_fixture.h"

namespace isp {
namespace {

// Bytes of the characters only, with no terminating zero.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// ---- The device end of the line ----------------------------------------------------------------

// What reaches the device, with the line settings it came at, the opens of the port, and a
// script that answers.
struct Peer : sim::SimSerialDevice {
    // Simulated device end of COM1: records what the host sends and runs an optional script for
    // each byte.
    explicit Peer(sim::VirtualLoop& l) : loop(l) {}
    // One byte as the device heard it: virtual time in microseconds and the host port's baud and
    // parity at that moment.
    struct Heard {
        uint64_t us;
        uint8_t b;
        uint32_t baud;
        char parity;
    };
    sim::VirtualLoop& loop;
    sim::SimLine* line = nullptr;
    std::vector<Heard> heard;
    std::vector<std::string> opens;  // "4800E", ...
    // Script hook, called after the byte is recorded, so it can inspect heard including the new
    // byte.
    std::function<void(uint8_t)> onByte;

    // Every open of the host port adds an entry, so a reopen at the same settings shows twice.
    void hostOpened(uint32_t baud, char parity) override {
        opens.push_back(std::to_string(baud) + parity);
    }
    void hostClosed() override {}
    void hostByte(uint8_t b) override {
        // The settings come from the line, not the byte, so a test can tell which port setting
        // each byte went out at.
        heard.push_back({loop.nowUs(), b, line->hostBaud, line->hostParity});
        if (onByte) onByte(b);
    }
    // Sends at the device's own settings; the host reads garbage unless its port matches.
    void send(const Bytes& b, uint32_t baud, char parity = 'N', uint32_t afterMs = 0) {
        // Scheduled afterMs later on the virtual loop; the lambda holds its own copy of the bytes.
        loop.after(uint64_t{afterMs} * 1000, [this, b, baud, parity] { line->deviceSend(b, baud, parity); });
    }
    Bytes bytes() const {
        Bytes out;
        for (const Heard& h : heard) out.push_back(h.b);
        return out;
    }
    // Counts bytes that arrived strictly later than us, used to show nothing is sent after a Stop.
    size_t heardAfter(uint64_t us) const {
        size_t n = 0;
        for (const Heard& h : heard) n += h.us > us;
        return n;
    }
};

// Space-separated with no leading space; an empty list gives an empty string.
std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
    return s;
}

// Virtual world with a Peer on COM1, a device type set and a status line that the entries add to.
struct EntryWorld : test::SimWorld {
    Context& cx = *context;
    Peer peer{loop};
    // Virtual time after setup; elapsedMs and stopAt count from here.
    uint64_t t0 = 0;

    explicit EntryWorld(uint16_t type = 21) {
        // The port's line is kept so Peer::send can put bytes on it.
        peer.line = &ports.addPort("COM1", &peer);
        cx.rs.PortName = "COM1";
        cx.session.deviceType = type;
        // A card search appends " #n" to this line.
        cx.ui().status().add("Starting ISP mode");
        t0 = loop.nowUs();
    }
    uint64_t elapsedMs() const { return (loop.nowUs() - t0) / 1000; }
    // The Stop command: the countdown disarmed and both flags set.
    void stopAt(uint32_t ms) {
        // Absolute virtual time t0 + ms, whenever stopAt itself is called.
        loop.at(t0 + uint64_t{ms} * 1000, [this] {
            cx.link.countdown = 0;
            cx.link.aborted = cx.link.stoppedByOperator = true;
        });
    }
    // Marks the session unattended, so waits that otherwise have no limit end at limitMs, as the
    // closing-wait and power-cycle cases show.
    void unattended(uint32_t limitMs, bool autoExit = false) {
        cx.session.unattended = true;
        cx.session.autoExit = autoExit;
        cx.settings.unattendedLimitMs = limitMs;
    }
};

// ---- Receiver cards ----------------------------------------------------------------------------

const Bytes kCommand = B("ent"), kAlt = B("ENT"), kReply = B("ok"), kAltReply = B("OK");
const Bytes kNo = B("!");  // the host's negative answer

// Card entry whose divisors apply to 115200 bd: 2 gives the 57600 bd ready wait and 6 the 19200 bd
// power-cycle wait, as the recorded opens show.
CardEntry Card(bool withAlt) {
    CardEntry e;
    e.command = kCommand;
    e.reply = kReply;
    if (withAlt) {
        e.altCommand = kAlt;
        e.altReply = kAltReply;
    }
    e.divisorNormal = 2;
    e.divisorPowerCycle = 6;
    return e;
}

// A card on the bus at `address`, from the card's side: it hears "<n><text>" (n = 0..15) at
// 4800 bd even parity and answers only requests to its own address. Once it has answered it
// switches to ISP mode and sends "?" at 57600 bd.
struct CardDevice {
    // Which request text the card answers, if any.
    enum class Answers { Command, Alt, Nothing };
    EntryWorld& w;
    int address = -1;  // -1: no card
    Answers answers = Answers::Command;
    bool garbageFirst = false;  // the first answer is garbage
    bool stream = false;        // after the first request, its number without end
    bool sendsReady = true;
    std::vector<std::string> asks{};  // "n:text" as heard
    // Bytes since the last recognised request; cleared on each match.
    Bytes window{};

    void attach() {
        w.peer.onByte = [this](uint8_t b) { heard(b); };
    }
    // Looks for a known text at the end of the window with the address byte just before it; the
    // alternative is tried first, addresses above 15 are ignored, and every match is logged
    // whether or not it is for this card.
    void heard(uint8_t b) {
        window.push_back(b);
        for (const Bytes* t : {&kAlt, &kCommand, &kNo}) {
            const Bytes& text = *t;
            if (window.size() < text.size() + 1) continue;
            if (!std::equal(text.begin(), text.end(), window.end() - long(text.size()))) continue;
            const uint8_t n = *(window.end() - long(text.size()) - 1);
            if (n > 15) continue;
            window.clear();
            asks.push_back(std::to_string(n) + ":" + std::string(text.begin(), text.end()));
            // Only this card's address gets an answer; requests to other addresses are logged and
            // left silent.
            if (n == address) request(text);
            return;
        }
    }
    void request(const Bytes& text) {
        const bool wanted = (answers == Answers::Command && text == kCommand) ||
                            (answers == Answers::Alt && text == kAlt);
        // A streaming card answers its first request, whatever the text, with 20000 copies of its
        // address: about 46 s at 4800 bd with 11 bits per byte, longer than the host's 30 s bound.
        if (stream) {
            stream = false;
            w.peer.send(Bytes(20000, static_cast<uint8_t>(address)), 4800, 'E', 10);
            return;
        }
        // An unwanted text gets no answer, so the host moves on, for instance from the alternative
        // to the plain command.
        if (!wanted) return;
        const auto self = static_cast<uint8_t>(address);
        // The garbage answer starts with the right address but carries the wrong text; the host
        // answers with that first byte and "!", logged as "4:!", then asks again.
        if (garbageFirst) {
            garbageFirst = false;
            w.peer.send(Bytes{self, 'x', 'y'}, 4800, 'E', 10);
            return;
        }
        Bytes answer{self};
        const Bytes& r = answers == Answers::Alt ? kAltReply : kReply;
        answer.insert(answer.end(), r.begin(), r.end());
        w.peer.send(answer, 4800, 'E', 10);
        // The ready byte goes at 57600 bd without parity 60 ms later, readable only once the host
        // has reopened at divisorNormal.
        if (sendsReady) w.peer.send({'?'}, 57600, 'N', 60);
    }
};

// Search order is address 0 upward, alternative before command at each address; the search stops
// at the first answer, and a fixed address asks only itself.
TEST(EnterIspCard, SearchesAndAsksInOrder) {
    using A = CardDevice::Answers;
    struct Case {
        const char* name;
        uint16_t address;  // 255: search
        bool withAlt;
        int card;
        A answers;
        bool garbageFirst;
        const char* asks;
        bool found;
    };
    const Case cases[] = {
        {"first address answers", 255, false, 0, A::Command, false, "0:ent", true},
        {"stops at the first that answers", 255, false, 3, A::Command, false,
         "0:ent 1:ent 2:ent 3:ent", true},
        {"alternative asked first at each address", 255, true, 1, A::Command, false,
         "0:ENT 0:ent 1:ENT 1:ent", true},
        {"alternative reply", 255, true, 2, A::Alt, false, "0:ENT 0:ent 1:ENT 1:ent 2:ENT", true},
        {"fixed address asks only itself", 6, false, 6, A::Command, false, "6:ent", true},
        {"garbage gets its first byte and ! and is asked again", 4, false, 4, A::Command, true,
         "4:ent 4:! 4:ent", true},
        {"nobody answers the search", 255, false, -1, A::Nothing, false,
         "0:ent 1:ent 2:ent 3:ent 4:ent 5:ent 6:ent 7:ent 8:ent 9:ent 10:ent 11:ent 12:ent "
         "13:ent 14:ent 15:ent",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryWorld w(14);
        // Positional: the card's address, what it answers, and whether its first answer is
        // garbage.
        CardDevice card{w, c.card, c.answers, c.garbageFirst};
        card.attach();
        // Input: 255 searches; on success it holds the card that answered.
        w.cx.link.targetAddress = c.address;
        EXPECT_EQ(EnterIspCard(w.cx, Card(c.withAlt)), c.found);
        EXPECT_EQ(Join(card.asks), c.asks);
        EXPECT_FALSE(w.cx.link.aborted);
        if (c.found) {
            EXPECT_EQ(w.cx.link.targetAddress, c.card);
            EXPECT_EQ(w.peer.opens.back(), "57600N");  // the closing wait at divisorNormal
        } else {
            // Not found leaves a 1200 ms countdown, and the link is not aborted.
            EXPECT_EQ(w.cx.link.countdown, 1200u);  // the session's next wait decides
        }
        if (c.address == 255 && c.found) {
            // A search names the found card at the end of the status line, " #3" for card 3.
            EXPECT_TRUE(w.ui.status().currentTrimmed().ends_with(" #" + std::to_string(c.card)));
        }
        // Every request went at 4800 bd with even parity.
        for (const Peer::Heard& h : w.peer.heard) {
            EXPECT_EQ(h.baud, 4800u);
            EXPECT_EQ(h.parity, 'E');
        }
    }
}

// A fixed address is asked for 30 s at most; a card that never stops talking fills the 255-byte
// buffer, which is answered with its first byte and "!".
TEST(EnterIspCard, FixedAddressIsBoundedAndAStreamIsAnswered) {
    for (const bool streams : {false, true}) {
        SCOPED_TRACE(streams ? "card streams its number" : "another card");
        EntryWorld w(14);
        // Streaming: the card sits at the asked address 5. Otherwise it sits at 2 and never hears
        // its own address.
        CardDevice card{w, streams ? 5 : 2};
        card.stream = streams;
        card.attach();
        w.cx.link.targetAddress = 5;
        EXPECT_FALSE(EnterIspCard(w.cx, Card(true)));
        // The fixed-address attempt ends after 30 s, with up to 1 s of slack for the request in
        // progress.
        EXPECT_GE(w.elapsedMs(), 30000u);
        EXPECT_LE(w.elapsedMs(), 31000u);
        EXPECT_EQ(w.cx.link.countdown, 1200u);
        for (const std::string& a : card.asks) EXPECT_TRUE(a.starts_with("5:")) << a;
        // The host's "!" follows the buffer's first byte, which is the card's address 5, so the
        // card logs it as "5:!".
        const auto bangs = std::count(card.asks.begin(), card.asks.end(), "5:!");
        if (streams) {
            // One "!" per full buffer: 255 bytes at 4800 bd is about 0.58 s.
            EXPECT_GE(bangs, 40);
            EXPECT_LE(bangs, 52);
        } else {
            EXPECT_EQ(bangs, 0);
            // Without a stream the host repeats its request at least 20 times in the 30 s.
            EXPECT_GE(card.asks.size(), 20u);
        }
    }
}

// The wait for the ready byte after the card answers: bounded normally, without limit in
// power-cycle mode unless the run is unattended.
TEST(EnterIspCard, ClosingWait) {
    struct Case {
        const char* name;
        bool powerCycle;
        bool sendsReady;
        uint32_t readyAtMs;  // power cycle: when the device is switched on
        uint32_t unattendedLimit;
        bool ready;
    };
    const Case cases[] = {
        {"no ready byte: time-out shows in the countdown", false, false, 0, 0, false},
        {"power cycle waits without limit", true, true, 90000, 0, true},
        {"power cycle in an unattended run", true, false, 0, 20000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryWorld w(14);
        // Card at address 0, found at once by the search.
        CardDevice card{w, 0};
        card.sendsReady = c.sendsReady;
        card.attach();
        w.cx.link.targetAddress = 255;
        w.cx.session.powerCycleMode = c.powerCycle;
        if (c.unattendedLimit) w.unattended(c.unattendedLimit);
        // In power-cycle mode the device only says "?" at 19200 bd once it is switched on, here
        // after 90 s.
        if (c.powerCycle && c.sendsReady) w.peer.send({'?'}, 19200, 'N', c.readyAtMs);
        EXPECT_EQ(EnterIspCard(w.cx, Card(false)), c.ready);
        EXPECT_FALSE(w.cx.link.aborted);  // cleared whatever ended the wait
        if (!c.ready) {
            // A wait that ended without the ready byte leaves the countdown at 1.
            EXPECT_EQ(w.cx.link.countdown, 1u);
        }
        if (c.powerCycle) {
            // In power-cycle mode the host sends nothing and opens the port once, at 19200 bd.
            EXPECT_TRUE(w.peer.heard.empty());
            EXPECT_EQ(Join(w.peer.opens), "19200N");
            EXPECT_GE(w.elapsedMs(), c.ready ? c.readyAtMs : c.unattendedLimit);
        }
    }
}

// ---- Start texts -------------------------------------------------------------------------------

const Bytes kStartText = B("unit-isp-start");

// A module that takes its start text, from the module's side: the text and a 16-bit word (high
// byte first) at the settings it listens with; it answers "?" without parity 150 ms later.
struct StartTextModule {
    EntryWorld& w;
    uint32_t baud = 4800;
    char parity = 'N';
    uint16_t word = 0;
    bool answers = true;
    std::vector<std::string> words{};  // as heard, "1234@4800E"
    Bytes window{};

    void attach() {
        w.peer.onByte = [this](uint8_t b) { heard(b); };
    }
    // Recognises the start text followed by a two-byte word, high byte first, and logs the word
    // with the settings its last byte came at.
    void heard(uint8_t b) {
        window.push_back(b);
        // The text plus the two word bytes.
        const size_t n = kStartText.size() + 2;
        if (window.size() < n || !std::equal(kStartText.begin(), kStartText.end(), window.end() - long(n)))
            return;
        // 0x12 then 0x34 gives 0x1234.
        const auto got = static_cast<uint16_t>(window[window.size() - 2] << 8 | window.back());
        const Peer::Heard& last = w.peer.heard.back();
        char text[32];
        std::snprintf(text, sizeof text, "%04X@%u%c", got, last.baud, last.parity);
        words.push_back(text);
        window.clear();
        // Answers only when word, baud and parity all match; the "?" has no parity, so an even or
        // odd attempt must reopen without parity to read it.
        if (answers && got == word && last.baud == baud && last.parity == parity)
            w.peer.send({'?'}, baud, 'N', 150);
    }
};

// Each attempt holds a divisor of 115200 bd, a word and a parity: 24 gives 4800, 12 gives 9600, 6
// gives 19200. Attempts run in order until one is answered, and a parity attempt adds a no-parity
// reopen for its wait.
TEST(EnterIspByStartText, TriesEachAttempt) {
    struct Case {
        const char* name;
        std::vector<StartTextAttempt> attempts;
        uint32_t baud;
        char parity;
        uint16_t word;
        bool answers;
        const char* words;
        const char* opens;
    };
    const Case cases[] = {
        {"first attempt", {{24, 0x1234, 'N'}}, 4800, 'N', 0x1234, true, "1234@4800N", "4800N"},
        {"even parity reopened without parity before the wait", {{24, 0xABCD, 'E'}}, 4800, 'E',
         0xABCD, true, "ABCD@4800E", "4800E 4800N"},
        {"odd parity likewise", {{12, 0x0102, 'O'}}, 9600, 'O', 0x0102, true, "0102@9600O",
         "9600O 9600N"},
        {"third attempt answered", {{24, 0x0001, 'N'}, {12, 0x0002, 'E'}, {6, 0x0003, 'N'}}, 19200,
         'N', 0x0003, true, "0001@4800N 0002@9600E 0003@19200N", "4800N 9600E 9600N 19200N"},
        {"silence", {{24, 0x0001, 'N'}, {12, 0x0002, 'E'}}, 0, 'N', 0, false,
         "0001@4800N 0002@9600E", "4800N 9600E 9600N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryWorld w;
        StartTextModule m{w, c.baud, c.parity, c.word, c.answers};
        m.attach();
        EXPECT_EQ(EnterIspByStartText(w.cx, kStartText, 6, c.attempts), c.answers);
        EXPECT_EQ(Join(m.words), c.words);
        EXPECT_EQ(Join(w.peer.opens), c.opens);
        EXPECT_EQ(w.cx.link.aborted, !c.answers);  // set when every attempt failed
        // entryWord ends at the last attempt tried, which in these cases is also the answered one.
        EXPECT_EQ(w.cx.session.entryWord, c.attempts.back().word);
        if (!c.answers) {
            // Each unanswered attempt takes at least 1600 ms.
            EXPECT_GE(w.elapsedMs(), c.attempts.size() * 1600);
        }
    }
}

// The wake-up's eighth byte and the word's low byte each follow a 200 ms pause; types 94, 95 and
// 129 pause 125 ms after the wake-up.
TEST(EnterIspByStartText, WireAndPauses) {
    // Type 21 sends the text right after the wake-up; type 95 pauses 125 ms between them.
    struct Case {
        uint16_t type;
        bool pause;
    };
    for (const Case c : {Case{21, false}, Case{95, true}}) {
        SCOPED_TRACE(c.type);
        EntryWorld w(c.type);
        w.cx.link.optDirect = true;  // 95 goes unwrapped
        StartTextModule m{w, 4800, 'N', 0x5AA5};
        m.attach();
        const StartTextAttempt a{24, 0x5AA5, 'N'};
        ASSERT_TRUE(EnterIspByStartText(w.cx, kStartText, 6, std::span(&a, 1)));
        // Eight 0xFF, the start text, then 0x5A 0xA5: the word high byte first.
        Bytes expected(8, 0xFF);
        expected.insert(expected.end(), kStartText.begin(), kStartText.end());
        expected.push_back(0x5A);
        expected.push_back(0xA5);
        ASSERT_EQ(w.peer.bytes(), expected);
        const auto& h = w.peer.heard;
        // Milliseconds between two heard bytes, by their index.
        auto msBetween = [&](size_t from, size_t to) { return (h[to].us - h[from].us) / 1000; };
        // Bytes 0 and 7 are the first and eighth of the wake-up; the pause before the eighth puts
        // them at least 200 ms apart.
        EXPECT_GE(msBetween(0, 7), 200u);
        // From the eighth wake-up byte to the word's low byte: 200 ms, or 125 + 200 = 325 ms for
        // type 95.
        EXPECT_GE(msBetween(7, h.size() - 1), c.pause ? 325u : 200u);
        if (c.pause) {
            EXPECT_GE(msBetween(7, 8), 125u);
        } else {
            EXPECT_LT(msBetween(7, 8), 10u);
        }
    }
}

// Power-cycle mode: the host only opens at 19200 bd and waits for "?", without limit when
// attended, 5 s when unattended with termination, the unattended limit otherwise, each time ending
// within 150 ms.
TEST(EnterIspByStartText, PowerCycleWaitsOnly) {
    struct Case {
        const char* name;
        bool unattended, autoExit;
        uint32_t readyAtMs;  // 0: never
        bool ready;
        uint32_t endsAtMs;
    };
    const Case cases[] = {
        {"attended: no limit", false, false, 100000, true, 100000},
        {"unattended with termination: 5 s", true, true, 0, false, 5000},
        {"unattended: the unattended limit", true, false, 0, false, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryWorld w;
        w.cx.session.powerCycleMode = true;
        if (c.unattended) w.unattended(20000, c.autoExit);
        if (c.readyAtMs) w.peer.send({'?'}, 19200, 'N', c.readyAtMs);
        const StartTextAttempt a{24, 0x1111, 'E'};
        EXPECT_EQ(EnterIspByStartText(w.cx, kStartText, 6, std::span(&a, 1)), c.ready);
        EXPECT_TRUE(w.peer.heard.empty());
        EXPECT_EQ(Join(w.peer.opens), "19200N");
        EXPECT_GE(w.elapsedMs(), c.endsAtMs);
        EXPECT_LE(w.elapsedMs(), c.endsAtMs + 150);
        EXPECT_EQ(w.cx.link.aborted, !c.ready);
    }
}

// ---- Fixed word --------------------------------------------------------------------------------

TEST(EnterIspFixedWord, SendsTheWordLowByteFirst) {
    // Normal: the host sends the wake-up, the text and the word 0xFFF3 low byte first, and the
    // device answers "?" at 57600 bd once F3 FF arrive; power cycle: nothing is sent and "?" comes
    // at 19200 bd after 40 s.
    for (const bool powerCycle : {false, true}) {
        SCOPED_TRACE(powerCycle ? "power cycle" : "normal");
        EntryWorld w(17);
        w.cx.session.powerCycleMode = powerCycle;
        const uint32_t readyBaud = powerCycle ? 19200 : 57600;
        if (powerCycle) {
            w.peer.send({'?'}, readyBaud, 'N', 40000);
        } else {
            w.peer.onByte = [&](uint8_t) {
                const Bytes got = w.peer.bytes();
                // Last two bytes F3 FF: the whole word has arrived.
                if (got.size() >= 2 && got[got.size() - 2] == 0xF3 && got.back() == 0xFF)
                    w.peer.send({'?'}, readyBaud, 'N', 20);
            };
        }
        EXPECT_TRUE(EnterIspFixedWord(w.cx, kStartText));
        if (powerCycle) {
            EXPECT_TRUE(w.peer.heard.empty());
            EXPECT_EQ(Join(w.peer.opens), "19200N");
            EXPECT_GE(w.elapsedMs(), 40000u);
        } else {
            Bytes expected(8, 0xFF);
            expected.insert(expected.end(), kStartText.begin(), kStartText.end());
            expected.push_back(0xF3);
            expected.push_back(0xFF);
            EXPECT_EQ(w.peer.bytes(), expected);
            EXPECT_EQ(Join(w.peer.opens), "57600N 57600N");
            // Low byte 0xF3 first, high 0xFF second, so the word is 0xFFF3.
            EXPECT_EQ(w.cx.session.entryWord, 0xFFF3);
        }
    }
}

// ---- Handshakes --------------------------------------------------------------------------------

// The module's side of a checked frame: lead-in 00 00 00, length, payload, two check bytes, end
// 00 69, a 55 after every 00 inside; payload and check bytes enciphered when the state is given.
uint8_t Rol8(uint8_t v) { return static_cast<uint8_t>(v << 1 | v >> 7); }

// Deciphers one byte, then advances the 32-bit state; the state takes in the plain byte, so both
// sides stay in step only while they process the same bytes in the same order.
uint8_t Decipher(uint32_t& s, uint8_t c) {
    // Uses the state's bytes from the highest down: subtract, XOR, subtract, XOR.
    uint8_t b = static_cast<uint8_t>(c - (s >> 24));
    b ^= static_cast<uint8_t>(s >> 16);
    b = static_cast<uint8_t>(b - (s >> 8));
    b ^= static_cast<uint8_t>(s);
    // State step: complement plus a constant, rotate left by 3, add the plain byte.
    s = ~s + 0x426D7551u;
    s = (s << 3 | s >> 29) + b;
    return b;
}

// Unwraps one frame from the module's side; a broken lead-in, end, stuffing, length or check gives
// nullopt.
std::optional<Bytes> ReadFrame(const Bytes& raw, uint32_t* state) {
    if (raw.size() < 8 || raw[0] || raw[1] || raw[2] || raw[raw.size() - 2] || raw.back() != 0x69)
        return std::nullopt;
    Bytes body;
    // i + 2 < size stops before the closing 00 69; each 00 inside must be followed by 55, which is
    // dropped.
    for (size_t i = 3; i + 2 < raw.size(); ++i) {
        body.push_back(raw[i]);
        if (raw[i] == 0 && raw[++i] != 0x55) return std::nullopt;
    }
    // body is the length byte, the payload and two check bytes, so its size must be length + 3.
    if (body.empty() || body.size() != size_t{body[0]} + 3) return std::nullopt;
    Bytes plain;
    // The length byte travels in clear; payload and check bytes are deciphered in order, advancing
    // the state.
    for (size_t i = 1; i < body.size(); ++i) plain.push_back(state ? Decipher(*state, body[i]) : body[i]);
    // Both checks run over the length byte and then the plain payload.
    uint8_t c1 = 0x31, c2 = 0xF7;
    for (size_t i = 0; i < size_t{body[0]} + 1; ++i) {
        const uint8_t b = i == 0 ? body[0] : plain[i - 1];
        c1 = static_cast<uint8_t>(Rol8(c1) + b + 9);
        c2 = Rol8(static_cast<uint8_t>((c2 + 0x5B) ^ b));
    }
    // The two bytes after the payload must equal the checks; they are then cut off.
    if (plain[body[0]] != c1 || plain[size_t{body[0]} + 1] != c2) return std::nullopt;
    plain.resize(body[0]);
    return plain;
}

// Worked: for length 2 and payload 01 02, c1 goes 31 to 6D, E4, D4 and c2 goes F7 to A0, F5, A4,
// giving D4 A4; the third frame changes A4 to A5 and fails. The first frame's payload 00 is sent
// stuffed as 00 55.
TEST(ModuleEntryPeer, ReadsTheWorkedFrames) {
    EXPECT_EQ(ReadFrame({0, 0, 0, 1, 0, 0x55, 0xE1, 0x02, 0, 0x69}, nullptr), Bytes{0});
    EXPECT_EQ(ReadFrame({0, 0, 0, 2, 1, 2, 0xD4, 0xA4, 0, 0x69}, nullptr), (Bytes{1, 2}));
    EXPECT_EQ(ReadFrame({0, 0, 0, 2, 1, 2, 0xD4, 0xA5, 0, 0x69}, nullptr), std::nullopt);
}

// A module that runs the handshake, from its side: it prompts with "?" (eight, or one for the
// fixed handshake) at 115200 bd, reads the host's frames, answers the challenge with its reply
// (the new value in bytes 5..8), and sends "?" after the host's last frame.
struct HandshakeModule {
    EntryWorld& w;
    // Fixed handshake: one prompt byte, frames read in clear, "?" after the first frame.
    bool fixed = false;
    // Reply to the challenge; bytes 5 to 8 become the new cipher state, low byte first.
    Bytes reply{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // Cipher state the module starts deciphering with.
    uint32_t state = 0x3F3F3F3F;
    std::vector<Bytes> frames{};  // payloads as read (enciphered frames deciphered)
    // Frames that ended in 00 69 but failed ReadFrame.
    int unreadable = 0;
    // Virtual times for the gap between the end of the prompt and the host's first frame byte.
    uint64_t promptEndUs = 0, firstFrameUs = 0;
    Bytes raw{};

    // Sends the prompt atMs from now and works out when its last byte ends from the byte time at
    // 115200 bd.
    void prompt(uint32_t atMs) {
        const Bytes p = fixed ? B("xy?") : B("?x????????");  // noise first
        w.peer.send(p, 115200, 'N', atMs);
        promptEndUs = w.loop.nowUs() + uint64_t{atMs} * 1000 +
                      p.size() * sim::SimLine::byteTimeNs(115200, 'N') / 1000;
        w.peer.onByte = [this](uint8_t b) { heard(b); };
    }
    void heard(uint8_t b) {
        // Time of the first byte of the first frame.
        if (raw.empty() && frames.empty()) firstFrameUs = w.loop.nowUs();
        raw.push_back(b);
        // A frame is taken as complete at 8 or more bytes ending 00 69; a stuffed 00 is followed
        // by 55, so it cannot end a frame early.
        if (raw.size() < 8 || raw[raw.size() - 2] != 0 || b != 0x69) return;
        // Non-fixed frames are deciphered with the running state, so the state carries over from
        // frame to frame.
        const auto payload = ReadFrame(raw, fixed ? nullptr : &state);
        raw.clear();
        if (!payload) {
            ++unreadable;
            return;
        }
        frames.push_back(*payload);
        if (fixed || frames.size() == 2) {
            w.peer.send({'?'}, 115200, 'N', 5);
        } else if (frames.size() == 1) {
            // The challenge gets the reply; a full reply moves the state to bytes 5 to 8,
            // 0x88776655 for the default, and a short reply leaves it as it was.
            w.peer.send(reply, 115200, 'N', 5);
            if (reply.size() == 8)
                state = uint32_t{reply[4]} | uint32_t{reply[5]} << 8 | uint32_t{reply[6]} << 16 |
                        uint32_t{reply[7]} << 24;
        }
    }
};

// Session value 0xA1C0FFEE: the challenge carries its low three bytes low first, EE FF C0, and
// afterwards the host's sessionValue matches the module's state.
TEST(IspHandshake, ChallengeSetsTheSessionValue) {
    EntryWorld w(81);
    w.cx.link.sessionValue = 0xA1C0FFEE;
    HandshakeModule m{w};
    m.prompt(300);
    Handshake h;
    h.firstWaitMs = 6000;
    ASSERT_TRUE(IspHandshake(w.cx, h));
    EXPECT_EQ(m.unreadable, 0);
    ASSERT_EQ(m.frames.size(), 2u);
    // The challenge, deciphered from 0x3F3F3F3F: a tick byte, the old value's three low bytes,
    // "????".
    EXPECT_EQ(Bytes(m.frames[0].begin() + 1, m.frames[0].end()),
              (Bytes{0xEE, 0xFF, 0xC0, '?', '?', '?', '?'}));
    // The eight "?" read only under the new value 0x88776655 (the module's state after its
    // reply), and both sides' cipher states stay in step.
    EXPECT_EQ(m.frames[1], B("????????"));
    EXPECT_TRUE(w.cx.link.cipherOn);
    EXPECT_EQ(w.cx.link.sessionValue, m.state);
    // The port drained 50..99 ms between the prompt and the challenge.
    const uint64_t gapMs = (m.firstFrameUs - m.promptEndUs) / 1000;
    EXPECT_GE(gapMs, 50u);
    EXPECT_LE(gapMs, 101u);
    EXPECT_EQ(Join(w.peer.opens), "115200N");
}

// The fixed handshake sends the counting bytes 0 to 15 in one clear frame, turns the cipher off
// and leaves the session value as it was.
TEST(IspHandshakeFixed, SendsTheCountingBytesInClear) {
    EntryWorld w(109);
    w.cx.link.sessionValue = 0x12345678;
    w.cx.link.cipherOn = true;
    HandshakeModule m{w, true};
    m.prompt(300);
    Handshake h;
    h.firstWaitMs = 6000;
    ASSERT_TRUE(IspHandshakeFixed(w.cx, h));
    EXPECT_FALSE(w.cx.link.cipherOn);
    EXPECT_EQ(w.cx.link.sessionValue, 0x12345678u);
    EXPECT_EQ(m.unreadable, 0);
    ASSERT_EQ(m.frames.size(), 1u);
    EXPECT_EQ(m.frames[0], (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

// Covers a skipped handshake, a port already open, a first wait that runs out, a zero first wait
// in unattended runs, and a reply too short to set the new state.
TEST(IspHandshake, PortAndWaits) {
    struct Case {
        const char* name;
        Handshake h;
        bool fixed;
        bool openFirst;        // the port is open at 115200 before the call
        int prompt;            // ms; -1: silent
        Bytes reply;
        uint32_t unattendedLimit;
        bool ready;
        const char* opens;
        uint32_t endsAtMs;     // 0: not checked
    };
    const Bytes full{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const Case cases[] = {
        {"skip: the direct wait at divisorPowerCycle", {6, 1, true, false, 0, false}, false, false,
         -1, full, 0, true, "19200N", 0},
        {"keepPort: no reopen", {1, 1, false, false, 6000, true}, false, true, 200, full, 0, true,
         "115200N", 0},
        {"first wait runs out", {1, 1, false, false, 6000, false}, false, false, -1, full, 0, false,
         "115200N", 6000},
        {"first wait 0 in an unattended run", {1, 1, false, false, 0, false}, false, false, -1, full,
         20000, false, "115200N", 20000},
        {"fixed, first wait 0 in an unattended run", {1, 1, false, false, 0, false}, true, false, -1,
         full, 20000, false, "115200N", 20000},
        {"short reply", {1, 1, false, false, 6000, false}, false, false, 200, {0x11, 0x22, 0x33},
         0, false, "115200N", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryWorld w(81);
        // Divisor 1 opens at 115200 bd; this is the single open recorded in the keepPort case.
        if (c.openFirst) w.cx.rs.RSinit(1, 'N');
        if (c.unattendedLimit) w.unattended(c.unattendedLimit);
        HandshakeModule m{w, c.fixed, c.reply};
        if (c.prompt >= 0) m.prompt(static_cast<uint32_t>(c.prompt));
        // With the handshake skipped, only a "?" at 19200 bd is needed.
        if (c.h.skipHandshake) w.peer.send({'?'}, 19200, 'N', 300);
        const bool ready = c.fixed ? IspHandshakeFixed(w.cx, c.h) : IspHandshake(w.cx, c.h);
        EXPECT_EQ(ready, c.ready);
        EXPECT_EQ(w.cx.link.aborted, !c.ready);
        EXPECT_EQ(Join(w.peer.opens), c.opens);
        if (c.endsAtMs) {
            EXPECT_GE(w.elapsedMs(), c.endsAtMs);
            EXPECT_LE(w.elapsedMs(), c.endsAtMs + 150);
        }
        if (c.h.skipHandshake || c.prompt < 0) {
            EXPECT_TRUE(w.peer.heard.empty());
        }
        if (c.reply.size() < 8) {
            // A reply under 8 bytes: the module reads only the challenge, and the host ends
            // without being ready.
            EXPECT_EQ(m.frames.size(), 1u);  // no "?" back
        }
    }
}

// ---- Stop --------------------------------------------------------------------------------------

// Stop ends every procedure at its next step, with nothing sent after it.
TEST(ModuleEntries, StopEndsEachProcedurePromptly) {
    using Run = std::function<bool(EntryWorld&)>;
    // Stop at 3 s: each procedure must return false within 250 ms with stoppedByOperator set, and
    // nothing may reach the device after 3.25 s.
    struct Case {
        const char* name;
        Run run;
    };
    // At least 1600 ms each, so three attempts outlast the 3 s Stop.
    const StartTextAttempt attempts[] = {{24, 1, 'E'}, {24, 2, 'N'}, {24, 3, 'N'}};
    const Case cases[] = {
        {"card search",
         [](EntryWorld& w) {
             w.cx.link.targetAddress = 255;
             return EnterIspCard(w.cx, Card(true));
         }},
        {"card at a fixed address",
         [](EntryWorld& w) {
             w.cx.link.targetAddress = 9;
             return EnterIspCard(w.cx, Card(false));
         }},
        {"card, power cycle",
         [](EntryWorld& w) {
             w.cx.session.powerCycleMode = true;
             return EnterIspCard(w.cx, Card(false));
         }},
        {"start text", [&](EntryWorld& w) { return EnterIspByStartText(w.cx, kStartText, 6, attempts); }},
        {"start text, power cycle",
         [&](EntryWorld& w) {
             w.cx.session.powerCycleMode = true;
             return EnterIspByStartText(w.cx, kStartText, 6, attempts);
         }},
        {"fixed word, power cycle",
         [](EntryWorld& w) {
             w.cx.session.powerCycleMode = true;
             return EnterIspFixedWord(w.cx, kStartText);
         }},
        {"handshake, first wait without limit", [](EntryWorld& w) { return IspHandshake(w.cx, {}); }},
        {"fixed handshake, closing wait without limit",
         [](EntryWorld& w) {
             HandshakeModule m{w, true};
             m.prompt(100);
             w.peer.onByte = nullptr;  // the module never says "?" after the bytes
             Handshake h;
             h.waitForever = true;
             return IspHandshakeFixed(w.cx, h);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryWorld w(14);
        constexpr uint32_t kStopMs = 3000;
        w.stopAt(kStopMs);
        EXPECT_FALSE(c.run(w));
        EXPECT_TRUE(w.cx.link.stoppedByOperator);
        EXPECT_GE(w.elapsedMs(), kStopMs);
        EXPECT_LE(w.elapsedMs(), kStopMs + 250);
        // A split send already in its pause still puts out its last byte.
        EXPECT_EQ(w.peer.heardAfter(w.t0 + (kStopMs + 250) * 1000), 0u);
    }
}

}  // namespace
}  // namespace isp
