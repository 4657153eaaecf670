// The keypad and module group and the remaining single families against the device simulator, in
// virtual time: for each type what the device heard (at which rate, in which form, with which
// pauses) and the programmed result; then the failures that end the entry with 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "engine/entry/procedures.h"
#include "families/access_constants.h"
#include "families/entry_rows.h"
#include "families/link_families.h"
#include "families/type_sets.h"
#include "session_world.h"

namespace isp::test {
namespace {

using Profile = devsim::DeviceProfile;
using devsim::TriggerThen;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A module that hears `bytes` at `baud` and then does `then`.
Profile Triggered(uint16_t type, Bytes bytes, uint32_t baud, TriggerThen then, uint32_t thenBaud = 0) {
    Profile p = OlderModule(type);
    p.triggers.push_back({std::move(bytes), baud, then, thenBaud});
    p.waitBaud = thenBaud ? thenBaud : baud;
    return p;
}

// ... followed by the handshake at handshakeBaud.
Profile TriggeredHandshake(uint16_t type, Bytes bytes, uint32_t baud, uint32_t handshakeBaud) {
    Profile p = Triggered(type, std::move(bytes), baud, TriggerThen::Handshake);
    p.handshake.baud = handshakeBaud;
    p.waitBaud = handshakeBaud;
    return p;
}

// A device that starts its handshake when switched on (the host opening its port).
Profile PowerOnHandshake(uint16_t type, uint32_t baud, bool fixed = false) {
    Profile p = OlderModule(type);
    p.powerCycle = true;
    p.handshake.baud = baud;
    p.handshake.fixed = fixed;
    p.waitBaud = baud;
    return p;
}

// A keypad that raises the "ISP" challenge itself, with the program's key constants.
Profile ChallengingKeypad(const Settings& s, uint16_t type, bool framed) {
    Profile p = OlderModule(type);
    p.keypadChallenge.enabled = true;
    p.keypadChallenge.keyStart = AccessBytes(s, access::KeyStart(type)).at(0);
    p.keypadChallenge.keyAddend = AccessBytes(s, access::KeyAddend(type)).at(0);
    if (framed) p.keypadChallenge.framePrefix = AccessBytes(s, access::ModulePrefix(type));
    p.handshake.baud = 115200;
    p.waitBaud = 115200;
    return p;
}

// An entry string (and word) at one rate, "?" at waitBaud.
Profile EntryString(uint16_t type, Bytes string, uint32_t baud, int32_t word, uint32_t waitBaud,
                    bool wakeup) {
    Profile p = OlderModule(type);
    p.entryBauds = {baud};
    p.entryString = std::move(string);
    p.entryWord = word;
    p.requireWakeup = wakeup;
    p.waitBaud = waitBaud;
    return p;
}

// The USB-serial module whose port goes away and comes back.
Profile Reenumerating(const Settings& s, uint16_t type) {
    return Triggered(type, AccessBytes(s, access::Entry(type)), 115200, TriggerThen::Reenumerate);
}

// Finishes by itself and comes back with "?" at 19200 bd when switched on again.
Profile PromptsAfterFinishing(Profile p) {
    p.powerCycle = true;
    p.powerCycleDelayMs = 3000;
    return p;
}

Bytes Preamble() {
    Bytes b(256 + kPreambleTail.size(), 0xFF);
    std::copy(kPreambleTail.begin(), kPreambleTail.end(), b.begin() + 256);
    return b;
}

const Bytes kAa(kAaStart.begin(), kAaStart.end());
const Bytes kProbe(kAlternatingProbe.begin(), kAlternatingProbe.end());

// The host's bytes with the virtual time each went on the wire.
struct WireRecord {
    std::vector<uint64_t> startNs;

    void attach(sim::SimLine& line) {
        line.wireTap = [this](bool toDevice, uint64_t start, uint64_t) {
            if (toDevice) startNs.push_back(start);
        };
        line.keepHostLog = true;
    }
    // Where `seq` was sent (the index of its first byte), searched from `from`.
    std::optional<size_t> find(const Bytes& seq, const Bytes& log, size_t from = 0) const {
        auto it = std::search(log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())), log.end(),
                              seq.begin(), seq.end());
        if (it == log.end()) return std::nullopt;
        return static_cast<size_t>(it - log.begin());
    }
    size_t count(const Bytes& seq, const Bytes& log) const {
        size_t n = 0;
        for (auto at = find(seq, log); at; at = find(seq, log, *at + 1)) ++n;
        return n;
    }
    // The time in ms from the start of byte `first` to the start of byte `last`.
    double spanMs(size_t first, size_t last) const {
        return static_cast<double>(startNs.at(last) - startNs.at(first)) / 1e6;
    }
};

struct FamilyCase {
    uint16_t type;
    std::function<Profile(const Settings&)> device;
    std::vector<std::string> steps;  // in this order in the device log
    std::function<Bytes(const Settings&)> seen = nullptr;  // the host sent these bytes ...
    double pauseBeforeLastMs = 0;                          // ... with this pause before the last
    const char* line = "";                                  // a line the run shows
};

std::string InOrder(const std::string& log, const std::vector<std::string>& steps) {
    size_t at = 0;
    for (const std::string& s : steps) {
        at = log.find(s, at);
        if (at == std::string::npos) return "no \"" + s + "\" in order";
        at += s.size();
    }
    return "";
}

Bytes Entry(const Settings& s, uint16_t type) { return AccessBytes(s, access::Entry(type)); }

TEST(KeypadFamilies, EachEntersItsIspModeAndIsProgrammed) {
    const FamilyCase cases[] = {
        // The group: module request, start frame, start texts, preamble, names, challenge.
        {94, [](const Settings&) { return TriggeredHandshake(94, kAa, 115200, 115200); },
         {"TRIGGER 5 115200 N", "HANDSHAKE sv=", "WRITE block"},
         [](const Settings& s) { return AccessBytes(s, access::ModuleRequest(94)); }},
        {91, [](const Settings&) { return TriggeredHandshake(91, kAa, 9600, 9600); },
         {"TRIGGER 5 9600 N", "HANDSHAKE sv=", "WRITE block"},
         [](const Settings&) { return Concat({0xFF, 0xFF}, kAa); }, 200},
        {113, [](const Settings&) { return TriggeredHandshake(113, kAa, 115200, 115200); },
         {"TRIGGER 5 115200 N", "HANDSHAKE sv="}},
        {67, [](const Settings&) { return TriggeredHandshake(67, Text("Start ISP mode"), 1200, 115200); },
         {"TRIGGER 14 1200 N", "HANDSHAKE sv="}, [](const Settings&) { return Text("Start ISP mode"); }, 200},
        {89, [](const Settings&) { return TriggeredHandshake(89, Text("Start-ISP-mode"), 1200, 115200); },
         {"TRIGGER 14 1200 N", "HANDSHAKE sv="}},
        {76, [](const Settings&) { return TriggeredHandshake(76, Preamble(), 9600, 115200); },
         {"TRIGGER 262 9600 N", "HANDSHAKE sv="},
         [](const Settings&) { return Bytes(kPreambleTail.begin(), kPreambleTail.end()); }, 50},
        {79, [](const Settings&) { return TriggeredHandshake(79, Preamble(), 115200, 115200); },
         {"TRIGGER 262 115200 N", "HANDSHAKE sv="}},
        {90, [](const Settings& s) { return TriggeredHandshake(90, Entry(s, 90), 4800, 4800); },
         {"TRIGGER 16 4800 N", "HANDSHAKE sv=", "SPEED 0x080B -> 115200", "WRITE block"},
         [](const Settings& s) { return Entry(s, 90); }, 200, "Setting up RS 115200 bps"},
        {93, [](const Settings& s) { return TriggeredHandshake(93, Entry(s, 93), 4800, 4800); },
         {"TRIGGER 16 4800 N", "HANDSHAKE sv="}},
        {53, [](const Settings& s) { return ChallengingKeypad(s, 53, false); },
         {"CHALLENGE 495350", "CHALLENGE answered", "HANDSHAKE sv=", "WRITE block"}, nullptr, 0,
         "Enter service mode and run service function 09"},
        {95, [](const Settings& s) { return ChallengingKeypad(s, 95, true); },
         {"CHALLENGE answered", "HANDSHAKE sv="},
         [](const Settings& s) { return AccessBytes(s, access::ModuleRequest(95)); }},
        {129, [](const Settings& s) { return ChallengingKeypad(s, 129, true); },
         {"CHALLENGE answered", "HANDSHAKE sv="}},
        // Power-cycle mode (no reset option): only the handshake, with the type's divisor.
        {68, [](const Settings&) { return PowerOnHandshake(68, 115200); }, {"POWER-ON", "HANDSHAKE sv="}},
        {81, [](const Settings&) { return PowerOnHandshake(81, 4800); }, {"POWER-ON", "HANDSHAKE sv="}},
        {109, [](const Settings&) { return PowerOnHandshake(109, 4800, true); },
         {"POWER-ON", "HANDSHAKE fixed ok"}},
        {101, [](const Settings&) { return PowerOnHandshake(101, 9600); }, {"POWER-ON", "HANDSHAKE sv="}},
        {114, [](const Settings&) { return PowerOnHandshake(114, 9600); }, {"POWER-ON", "HANDSHAKE sv="}},
        {118,
         [](const Settings&) {
             Profile p = PowerOnHandshake(118, 4800);
             p.serialNumber = 123456;
             return p;
         },
         {"HANDSHAKE sv=", "SPEED 0x080B -> 115200", "WRITE block"}, nullptr, 0, "Increase RS speed"},
        // Single families.
        {7,
         [](const Settings& s) {
             Profile p = EntryString(7, AccessBytes(s, access::ChallengeFixed(7)), 4800, 0xFFB2, 4800, false);
             p.entryQuestion = AccessBytes(s, access::ChallengeRequest(7));
             p.entryAnswer = AccessBytes(s, access::ChallengeReply(7));
             p.entryCheckByte = true;
             return p;
         },
         {"QUESTION 4800", "ENTRY 4800", "SPEED 0xFFD9 -> 9600", "WRITE block"}, nullptr, 0, "Increase RS speed"},
        {10, [](const Settings& s) { return EntryString(10, Entry(s, 10), 9600, -1, 19200, false); },
         {"ENTRY 9600", "WRITE block"}},
        {11, [](const Settings& s) { return EntryString(11, Entry(s, 11), 9600, 0xFFB2, 9600, true); },
         {"ENTRY 9600", "SPEED 0xFFF3 -> 57600", "WRITE block"},
         [](const Settings&) { return Text("ate0\r"); }},
        {46, [](const Settings& s) { return EntryString(46, Entry(s, 46), 38400, 0xFFF6, 38400, false); },
         {"ENTRY 38400"}, [](const Settings&) { return Bytes{0xF6, 0xFF}; }, 10},
        {47, [](const Settings& s) { return EntryString(47, Concat(Entry(s, 47), {47}), 19200, 0xFFEC, 19200, true); },
         {"ENTRY 19200"}},
        {48, [](const Settings& s) { return EntryString(48, Concat(Entry(s, 48), {48}), 19200, 0xFFEC, 19200, true); },
         {"ENTRY 19200"}},
        {43, [](const Settings& s) { return Reenumerating(s, 43); },
         {"TRIGGER 13 115200 N", "UNPLUGGED", "PLUGGED", "READY unasked", "WRITE block"}},
        {87, [](const Settings& s) { return Reenumerating(s, 87); },
         {"TRIGGER 8 115200 N", "UNPLUGGED", "PLUGGED", "READY unasked", "WRITE block"}, nullptr, 0,
         "Plug the USB cable"},
        {96, [](const Settings& s) { return Reenumerating(s, 96); }, {"UNPLUGGED", "PLUGGED", "READY unasked"}},
        {98, [](const Settings& s) { return Reenumerating(s, 98); }, {"UNPLUGGED", "PLUGGED", "READY unasked"}},
        {130, [](const Settings& s) { return Reenumerating(s, 130); }, {"UNPLUGGED", "PLUGGED", "READY unasked"}},
        {50,
         [](const Settings& s) {
             return Triggered(50, Concat(Entry(s, 50), Bytes(30, 0xFF)), 115200, TriggerThen::Prompt);
         },
         {"TRIGGER 46 115200 N", "READY"}},
        {62,
         [](const Settings& s) {
             return Triggered(62, Concat(Entry(s, 62), Bytes(30, 0xFF)), 115200, TriggerThen::Prompt);
         },
         {"TRIGGER 46 115200 N", "READY"}},
        {99,
         [](const Settings& s) {
             Profile p = EntryString(99, Entry(s, 99), 19200, -1, 19200, false);
             p.secondPass = {devsim::FinishSign::Rdy, 4000, 19200};
             return p;
         },
         {"ENTRY 19200", "WRITE block", "FINISHED rdy", "POWER-ON", "PROMPT ?"}, nullptr, 0,
         "Setting up RS 115200 bps"},
        {116, [](const Settings& s) { return Triggered(116, Entry(s, 116), 115200, TriggerThen::ReadyUnasked); },
         {"TRIGGER 16 115200 N", "READY unasked", "WRITE block", "TRIGGER 16 115200 N", "READY unasked"}},
        {117,
         [](const Settings&) {
             Profile p = OlderModule(117);
             p.start = devsim::StartMode::Isp;
             p.waitBaud = 115200;
             return p;
         },
         {"READY", "WRITE block"}},
        {135,
         [](const Settings&) { return PromptsAfterFinishing(EntryString(135, kProbe, 19200, -1, 19200, false)); },
         {"ENTRY 19200", "SPEED 0x080B -> 115200", "WRITE block", "POWER-ON"}, nullptr, 0, "Increase RS speed"},
        {140,
         [](const Settings& s) {
             return PromptsAfterFinishing(
                 Triggered(140, Entry(s, 140), 115200, TriggerThen::PromptWhenHostThere, 19200));
         },
         {"TRIGGER 16 115200 N", "PROMPT ?", "WRITE block"},
         [](const Settings& s) { return Entry(s, 140); }, 50},
    };
    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.type);
        SessionWorld w({FilePackage{.type = c.type}});
        Profile p = c.device(w.settings);
        // These keypads take the host's frames inside the wrapped frame.
        p.wrapped = LinkRowOf(c.type).family == LinkFamily::Wrapped;
        auto& dev = w.attach(p);
        WireRecord wire;
        wire.attach(dev.line());
        std::string devlog;
        dev.model().setLogSink([&](const std::string& l) { devlog += l + "\n"; });
        w.program();
        EXPECT_EQ(w.exitCode() & 0xFF, 6u) << w.panel() << devlog;
        EXPECT_EQ(InOrder(devlog, c.steps), "") << devlog;
        if (*c.line) {
            EXPECT_TRUE(w.ui.sawLine(c.line)) << w.panel();
        }
        if (c.seen) {
            const Bytes seq = c.seen(w.settings);
            const auto at = wire.find(seq, dev.line().hostLog);
            ASSERT_TRUE(at.has_value());
            if (c.pauseBeforeLastMs > 0) {
                // The last byte leaves the pause after the others were handed to the line (less
                // the drain's rounding to whole milliseconds and the time the line was still busy
                // with the bytes before them).
                EXPECT_GE(wire.spanMs(*at, *at + seq.size() - 1), c.pauseBeforeLastMs - 3.0);
            }
        }
    }
}

// A device that answers its fixed command with one "?" at once (10: as soon as it switched to its
// wait rate): the host listens from the end of the command on, reopening only for a wait rate of
// its own, and never drains the answer away.
TEST(KeypadFamilies, FixedCommandAnsweredAtOnceIsHeard) {
    struct Case {
        uint16_t type;
        uint32_t entryBaud, waitBaud, promptDelayMs;
    };
    for (const Case& c : {Case{99, 19200, 19200, 0}, Case{10, 9600, 19200, 5}}) {
        SCOPED_TRACE(c.type);
        SessionWorld w({FilePackage{.type = c.type}});
        Profile p = EntryString(c.type, Entry(w.settings, c.type), c.entryBaud, -1, c.waitBaud, false);
        p.promptDelayMs = c.promptDelayMs;
        p.promptRepeats = 1;
        if (c.type == 99) p.secondPass = {devsim::FinishSign::Rdy, 4000, 19200};
        auto& dev = w.attach(p);
        std::string devlog;
        dev.model().setLogSink([&](const std::string& l) { devlog += l + "\n"; });
        w.program();
        EXPECT_EQ(w.exitCode() & 0xFF, 6u) << w.panel() << devlog;
        EXPECT_EQ(InOrder(devlog, {"ENTRY " + std::to_string(c.entryBaud), "WRITE block"}), "") << devlog;
    }
}

// The start frame of 94, 91, 113, 128 and 133 goes out on the port as it is (the session's
// 115200 bd, or 91's 9600 bd); 94's module request opens it once more at 115200 bd, and the
// handshake keeps it.
TEST(KeypadFamilies, StartFrameKeepsThePortItIsSentOn) {
    struct Case {
        uint16_t type;
        uint32_t baud;
        std::vector<std::string> opens;  // before the handshake
    };
    const Case cases[] = {
        {94, 115200, {"OPEN 115200 N", "OPEN 115200 N"}},
        {113, 115200, {"OPEN 115200 N"}},
        {133, 115200, {"OPEN 115200 N"}},
        {91, 9600, {"OPEN 115200 N", "OPEN 9600 N"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SessionWorld w({FilePackage{.type = c.type}});
        Profile p = TriggeredHandshake(c.type, kAa, c.baud, c.baud);
        p.wrapped = LinkRowOf(c.type).family == LinkFamily::Wrapped;
        auto& dev = w.attach(p);
        std::vector<std::string> opens;
        bool handshake = false;
        dev.model().setLogSink([&](const std::string& l) {
            if (l.rfind("HANDSHAKE", 0) == 0) handshake = true;
            if (!handshake && l.rfind("OPEN ", 0) == 0) opens.push_back(l);
        });
        w.program();
        EXPECT_EQ(w.exitCode() & 0xFF, 6u) << w.panel();
        EXPECT_EQ(opens, c.opens);
    }
}

// Code 199 driven directly: the name at 19200 bd first, at 4800 bd on the one retry after a
// time-out; then the speed change to 19200 bd.
TEST(KeypadFamilies, DirectBusModuleRetriesItsNameAt4800) {
    SessionWorld w({FilePackage{.type = 199}});
    auto& dev = w.attach(TriggeredHandshake(199, Entry(w.settings, kType199Direct), 4800, 4800));
    WireRecord wire;
    wire.attach(dev.line());
    std::string devlog;
    dev.model().setLogSink([&](const std::string& l) { devlog += l + "\n"; });
    w.program();
    EXPECT_EQ(w.exitCode() & 0xFF, 6u) << w.panel() << devlog;
    EXPECT_EQ(InOrder(devlog, {"OPEN 19200 N", "LINE-ERROR", "OPEN 4800 N", "TRIGGER 16 4800 N", "HANDSHAKE sv=",
                               "SPEED 0x3401 -> 19200", "WRITE block"}),
              "")
        << devlog;
    EXPECT_EQ(wire.count(Entry(w.settings, kType199Direct), dev.line().hostLog), 2u);
    EXPECT_TRUE(w.ui.sawLine("Setting up RS 19200 bps"));
}

// Types 24 and 86 send their code in the ASCII-hex framing and show the device's last reply byte;
// the device here answers with "?" in the reply form (00 "fl", length 001, "3F", check "C8", "X").
TEST(KeypadFamilies, CodeEntryShowsTheReplyByte) {
    SessionWorld w({FilePackage{.type = 24}});
    struct AsciiDevice : sim::SimSerialDevice {
        sim::SimLine* line = nullptr;
        Bytes heard;
        void hostOpened(uint32_t, char) override {}
        void hostClosed() override {}
        void hostByte(uint8_t b) override {
            heard.push_back(b);
            if (b == 'X') line->deviceSend(Text(std::string("\0fl0013FC8X", 11)), 57600);
        }
    } device;
    device.line = &w.ports.addPort("COM1", &device);
    w.ctx->session.deviceType = 24;
    ASSERT_TRUE(entry::Code(*w.ctx, *EntryRowOf(24), 24));
    EXPECT_TRUE(w.ui.sawLine("sent"));
    EXPECT_TRUE(w.ui.sawLine("recd = 63 ="));
    const Bytes start = Text(std::string("\0FLW0025CA7", 11));
    ASSERT_GE(device.heard.size(), start.size());
    EXPECT_TRUE(std::equal(start.begin(), start.end(), device.heard.begin()));
}

// A silent device, or Stop within the entry's wait, ends the session with 3: within the wait's
// limit (180 s in unattended runs for the waits without one), within a wait step after a stop.
TEST(KeypadFamilies, SilentDeviceOrStopEndsTheEntryWithThree) {
    const uint16_t types[] = {94, 91, 67, 76, 90, 53, 95, 68, 109, 114, 199, 7, 10, 11, 46, 47, 43, 87, 50, 99, 116, 117, 135};
    for (const bool stop : {false, true}) {
        for (uint16_t type : types) {
            SCOPED_TRACE(std::to_string(type) + (stop ? " stopped" : " silent"));
            SessionWorld w({FilePackage{.type = type}});
            Profile p = OlderModule(type);
            p.faults.silent = true;
            w.attach(p);
            // The virtual clock starts at 1 s: the stop lands half a second into the entry.
            const double stopAt = 1.5;
            if (stop) w.stopAfter(500);
            w.program();
            EXPECT_EQ(w.exitCode() & 0xFF, 3u) << w.panel();
            EXPECT_EQ(w.ctx->link.stoppedByOperator, stop);
            EXPECT_LT(w.seconds(), stop ? stopAt + 0.25 : 241.0) << w.panel();
        }
    }
}

// 135 and 140: six tries, three at each rate, then the session ends.
TEST(KeypadFamilies, AlternatingEntryEndsAfterSixTries) {
    for (const uint16_t type : std::initializer_list<uint16_t>{135, 140}) {
        SCOPED_TRACE(type);
        SessionWorld w({FilePackage{.type = type}});
        Profile p = OlderModule(type);
        p.faults.silent = true;
        auto& dev = w.attach(p);
        WireRecord wire;
        wire.attach(dev.line());
        w.program();
        EXPECT_EQ(w.exitCode() & 0xFF, 3u);
        EXPECT_EQ(wire.count(kProbe, dev.line().hostLog), 3u);
        EXPECT_EQ(wire.count(Entry(w.settings, type), dev.line().hostLog), 3u);
        EXPECT_LT(w.seconds(), 1.0 + 6 * 2.6);
    }
}

// A USB-serial module whose port goes and never comes back: the stage gives up after its 58 s.
TEST(KeypadFamilies, ReenumerationThatNeverComesBackEndsWithinItsCountdown) {
    SessionWorld w({FilePackage{.type = 87}});
    Profile p = Reenumerating(w.settings, 87);
    p.reenumeration.backAfterMs = 0;
    auto& dev = w.attach(p);
    std::optional<double> triggered;
    dev.model().setLogSink([&](const std::string& l) {
        if (l.rfind("TRIGGER", 0) == 0) triggered = w.seconds();
    });
    w.program();
    EXPECT_EQ(w.exitCode() & 0xFF, 3u) << w.panel();
    ASSERT_TRUE(triggered.has_value());
    EXPECT_NEAR(w.seconds() - *triggered, 58.0, 0.5);
    EXPECT_TRUE(w.ui.sawLine("Unplug the USB cable"));
    EXPECT_TRUE(w.ui.sawLine("Plug the USB cable"));
}

}  // namespace
}  // namespace isp::test

namespace isp::test {
namespace {

// In power-cycle mode the group sends only the module request before the handshake, whose first
// wait is 6000 ms (1500 ms for 199 driven directly, which tries twice) with AutoExit and without
// limit otherwise (the unattended limit, 180 s, ends it here). A silent device shows the limit.
TEST(KeypadFamilies, PowerCycleModeSendsOnlyTheModuleRequestAndWaitsByAutoExit) {
    struct Case {
        uint16_t type;
        bool autoExit, restartTicked;
        double endsAfter;  // seconds from the first open
    };
    const Case cases[] = {
        {95, true, false, 0.125 + 6.0},   // AutoExit forces power-cycle mode
        {95, false, true, 0.125 + 180.0},
        {91, true, true, 6.0},
        {81, false, false, 180.0},        // no reset option: always power-cycle mode
        {81, true, false, 6.0},
        {199, true, true, 2 * 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.autoExit ? " AutoExit" : "") + (c.restartTicked ? " restart" : ""));
        SessionWorld w({FilePackage{.type = c.type}});
        w.ctx->link.optRestart = c.restartTicked;
        w.ctx->session.autoExit = c.autoExit;
        Profile p = OlderModule(c.type);
        p.faults.silent = true;
        auto& dev = w.attach(p);
        WireRecord wire;
        wire.attach(dev.line());
        std::optional<double> opened;
        dev.model().setLogSink([&](const std::string& l) {
            if (!opened && l.rfind("OPEN", 0) == 0) opened = w.seconds();
        });
        w.program();
        EXPECT_TRUE(w.ctx->session.powerCycleMode);
        EXPECT_EQ(w.exitCode() & 0xFF, 3u) << w.panel();
        ASSERT_TRUE(opened.has_value());
        EXPECT_NEAR(w.seconds() - *opened, c.endsAfter, 0.5) << w.panel();
        const Bytes& sent = dev.line().hostLog;
        if (c.type == 95) {
            EXPECT_TRUE(wire.find(AccessBytes(w.settings, access::ModuleRequest(95)), sent).has_value());
        }
        EXPECT_FALSE(wire.find(kAa, sent).has_value());
        EXPECT_FALSE(wire.find(Entry(w.settings, kType199Direct), sent).has_value());
        EXPECT_FALSE(wire.find(Text("isp"), sent).has_value());
    }
}

}  // namespace
}  // namespace isp::test

namespace isp::test {
namespace {

// The pacing the keypads count on: the preamble's single bytes slow down at its end (50 ms after
// each from the 242nd, 200 ms from the 255th), and the framed response of 95 and 129 goes as
// twelve 8-byte module frames 60 ms apart.
TEST(KeypadFamilies, PreambleAndFramedResponseKeepTheirPacing) {
    {
        SessionWorld w({FilePackage{.type = 76}});
        Profile p = OlderModule(76);
        p.faults.silent = true;
        auto& dev = w.attach(p);
        WireRecord wire;
        wire.attach(dev.line());
        w.program();
        const auto at = wire.find(Bytes(256, 0xFF), dev.line().hostLog);
        ASSERT_TRUE(at.has_value());
        // The n-th single byte is at first + n - 1. The pauses count from the writes: at 9600 bd
        // the first bytes are still on the line during the first pauses, so on the line the 50 ms
        // gaps show from the 249th byte on.
        const size_t first = *at;
        EXPECT_LT(wire.spanMs(first, first + 240), 260.0);
        for (size_t n = 249; n <= 255; ++n) {
            EXPECT_GE(wire.spanMs(first + n - 2, first + n - 1), 50.0 - 1) << n;
            EXPECT_LT(wire.spanMs(first + n - 2, first + n - 1), 60.0) << n;
        }
        EXPECT_GE(wire.spanMs(first + 254, first + 255), 200.0 - 1);  // after the 255th
        EXPECT_GE(wire.spanMs(first + 255, first + 256), 200.0 - 1);  // after the 256th
        EXPECT_EQ(dev.line().hostLog.at(first + 256), kPreambleTail[0]);
    }
    {
        SessionWorld w({FilePackage{.type = 129}});
        Profile p = ChallengingKeypad(w.settings, 129, true);
        p.wrapped = true;
        auto& dev = w.attach(p);
        WireRecord wire;
        wire.attach(dev.line());
        w.program();
        EXPECT_EQ(w.exitCode() & 0xFF, 6u) << w.panel();
        const Bytes& sent = dev.line().hostLog;
        const Bytes& prefix = AccessBytes(w.settings, access::ModulePrefix(129));
        std::vector<size_t> frames;
        for (auto at = wire.find(prefix, sent); at; at = wire.find(prefix, sent, *at + 1)) frames.push_back(*at);
        ASSERT_EQ(frames.size(), 12u);
        EXPECT_EQ(Bytes(sent.begin() + static_cast<std::ptrdiff_t>(frames[0] + 6),
                        sent.begin() + static_cast<std::ptrdiff_t>(frames[0] + 8)),
                  (Bytes{'i', static_cast<uint8_t>(112 + 'i')}));
        for (size_t i = 1; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i] - frames[i - 1], 8u);
            EXPECT_GE(wire.spanMs(frames[i - 1], frames[i]), 60.0 - 1);
        }
    }
}

}  // namespace
}  // namespace isp::test

namespace isp::test {
namespace {

// Stop in the later waits: while the port is away, while a keypad's challenge has not come (no
// limit in attended runs), in a power-cycle handshake, in the retry of 199 driven directly.
TEST(KeypadFamilies, StopInTheLaterWaitsEndsWithThree) {
    struct Case {
        uint16_t type;
        double stopAt;  // virtual seconds (the clock starts at 1 s)
        std::function<Profile(const Settings&)> device;
    };
    const auto silent = [](uint16_t type) {
        return [type](const Settings&) {
            Profile p = OlderModule(type);
            p.faults.silent = true;
            return p;
        };
    };
    const Case cases[] = {
        {87, 5.0,
         [](const Settings& s) {
             Profile p = Reenumerating(s, 87);
             p.reenumeration.backAfterMs = 0;
             return p;
         }},
        {53, 60.0, silent(53)},
        {68, 60.0, silent(68)},
        {199, 4.2, silent(199)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SessionWorld w({FilePackage{.type = c.type}});
        auto& dev = w.attach(c.device(w.settings));
        WireRecord wire;
        wire.attach(dev.line());
        w.stopAfter(static_cast<uint32_t>((c.stopAt - 1.0) * 1000));
        w.program(false);
        EXPECT_EQ(w.exitCode() & 0xFF, 3u) << w.panel();
        EXPECT_TRUE(w.ctx->link.stoppedByOperator);
        EXPECT_GE(w.seconds(), c.stopAt);
        EXPECT_LT(w.seconds(), c.stopAt + 0.25);
        if (c.type == 199) {
            // Stopped in the retry: the name went twice, and no third time.
            EXPECT_EQ(wire.count(Entry(w.settings, kType199Direct), dev.line().hostLog), 2u);
        }
    }
}

}  // namespace
}  // namespace isp::test
