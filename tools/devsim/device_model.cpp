/*
 * Simulates the device end of an ISP link: hostBytes checks each byte against the expected rate,
 * then passes it either to the application-mode matchers (service lines and the entry string) or
 * to the ISP-mode path (ready text, sync request and the frame parser). Complete frames are
 * unstuffed, deciphered if needed and checked in frameEnd, then matched against kCommandTable; the
 * row's cmd* handler updates mem_ or the link state and answers through reply. Every answer is
 * timed through replyTime and busyUntilUs_, then scheduled on the transport. epoch_ makes stale
 * delayed calls do nothing after ISP mode is entered or left, or a prompt restarts. c_ and the log
 * record each event.
 */
#include "tools/devsim/device_model.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace isp::devsim {
namespace {

// Single-byte answers: kAck accepts and kNak refuses; kTick is the progress dot that erase and
// blank check emit.
constexpr uint8_t kAck = '+';
constexpr uint8_t kNak = '-';
constexpr uint8_t kTick = '.';
// In ISP mode, when window_ ends with this text the ready text is sent, each time it appears.
const std::string kStartText = "Start ISP mode\r\n";
// When the raw bytes end with this sequence, ciphering is switched off so that the frame that
// follows is read in clear.
const std::vector<uint8_t> kSyncRequest{0x00, 0x00, 0x01, 0x00, 0xBA};

// Two uppercase hex digits, e.g. 0x0A gives "0A".
std::string hex2(uint8_t b) {
    char s[3];
    std::snprintf(s, sizeof s, "%02X", b);
    return s;
}
// Zero-padded uppercase hex of at least `digits` width, e.g. hexN(0x1F, 4) gives "001F"; wider
// values are not cut.
std::string hexN(uint32_t v, int digits) {
    char s[16];
    std::snprintf(s, sizeof s, "%0*X", digits, v);
    return s;
}
// Joins bytes with no separator, e.g. {0x01, 0xAB} gives "01AB"; an empty vector gives "".
std::string hexBytes(const std::vector<uint8_t>& v) {
    std::string s;
    for (uint8_t b : v) s += hex2(b);
    return s;
}
// True when the last n bytes of w equal pat; false whenever w is shorter than n.
bool endsWith(const std::vector<uint8_t>& w, const uint8_t* pat, size_t n) {
    return w.size() >= n && std::equal(pat, pat + n, w.end() - static_cast<std::ptrdiff_t>(n));
}

// Two whole payloads, opcode included, that cmdUnlock expects in order: `first` arms stage 1 and
// `second` then completes stage 2.
struct UnlockPair {
    std::vector<uint8_t> first, second;
};
const UnlockPair kStdPair{{0x28, 0x45, 0x67, 0x01, 0x23}, {0x54, 0xCD, 0xEF, 0x89, 0xAB}};
const UnlockPair kKind4Pair{{0x28, 0xBF, 0xAE, 0x9D, 0x8C}, {0x54, 0x16, 0x15, 0x14, 0x13}};
const UnlockPair kCcPair{{0xCC, 0x23, 0x01, 0x67, 0x45}, {0xCC, 0xAB, 0x89, 0xEF, 0xCD}};
const UnlockPair kKind26Pair{{0x28, 0x60}, {0x54, 0xD0}};
const UnlockPair kType262Pair{{0x28, 0x8C, 0x9D, 0xAE, 0xBF}, {0x54, 0x13, 0x14, 0x15, 0x16}};

// The type code is checked before the kind: 262 and 201..207 override any kind. nullptr means
// there is no pair, so cmdUnlock acks anything and unlockRequired defaults to false.
const UnlockPair* unlockPairFor(uint16_t type, int kind) {
    if (type == 262) return &kType262Pair;
    if (type >= 201 && type <= 207) return &kStdPair;
    switch (kind) {
    case 1: case 3: case 6: case 7: case 8: case 12: return &kStdPair;
    case 4: return &kKind4Pair;
    case 2: case 10: return &kCcPair;
    case 26: return &kKind26Pair;
    default: return nullptr;
    }
}

}  // namespace

// Memory starts filled with 0xFF, and the profile image is copied over its start, cut to the
// memory size. An empty entryBauds gets waitBaud, so entryBauds.front() is always valid here and
// in leaveIsp. A Prompt start enters ISP after promptDelayMs. An Isp start is in ISP at waitBaud
// with no prompt. Any other start stays in Application at the first entry baud.
DeviceModel::DeviceModel(DeviceProfile profile, DeviceTransport& transport)
    : p_(std::move(profile)), t_(transport), k_(p_.chip()) {
    mem_.assign(k_.memorySize(), 0xFF);
    std::copy_n(p_.image.begin(), std::min(p_.image.size(), mem_.size()), mem_.begin());
    if (p_.entryBauds.empty()) p_.entryBauds.push_back(p_.waitBaud);
    baud_ = p_.entryBauds.front();
    if (p_.start == StartMode::Prompt) {
        enterIsp(uint64_t(p_.promptDelayMs) * 1000);
    } else if (p_.start == StartMode::Isp) {
        state_ = DeviceState::Isp;
        baud_ = p_.waitBaud;
    }
}

// Every note goes to log_ and, when a sink is set, to the sink as well.
void DeviceModel::note(const std::string& line) {
    log_.push_back(line);
    if (sink_) sink_(line);
}

// Parity must be 'N'. `near` accepts a host rate within ±2% of the device rate, in 64-bit
// arithmetic: for a device at 9600, host rates 9408..9792 match. A device rate of 0 never matches.
// In application mode any entry baud matches, plus the restore and serial rates when those
// services are on; otherwise only baud_ matches.
bool DeviceModel::rateMatches(uint32_t hostBaud, char hostParity) const {
    if (hostParity != 'N') return false;
    auto near = [&](uint32_t dev) { return dev && hostBaud * 50ull >= dev * 49ull && hostBaud * 50ull <= dev * 51ull; };
    if (state_ == DeviceState::Application)
        return std::any_of(p_.entryBauds.begin(), p_.entryBauds.end(), near) ||
               (p_.restoreDefaults && near(p_.restoreBaud)) || (p_.serialNumber && near(p_.serialBaud));
    return near(baud_);
}

// Ignored once Gone. An open in application mode with powerCycle schedules a power-on entry into
// ISP with no prompt delay.
void DeviceModel::hostOpened(uint32_t baud, char parity) {
    if (state_ == DeviceState::Gone) return;
    note("OPEN " + std::to_string(baud) + " " + std::string(1, parity));
    if (state_ == DeviceState::Application && p_.powerCycle) {
        // Each open bumps epoch_, so only the timer of the latest open can fire, and only if the
        // device is still in application mode.
        uint64_t e = ++epoch_;
        t_.schedule(uint64_t(p_.powerCycleDelayMs) * 1000, [this, e] {
            if (e != epoch_ || state_ != DeviceState::Application) return;
            note("POWER-ON");
            enterIsp(0);
        });
    }
}

void DeviceModel::hostClosed() {
    if (state_ == DeviceState::Gone) return;
    note("CLOSE");
}

// leaveIsp always runs: the device is back in application mode and pending timers are cancelled.
// It re-enters ISP after the delay only with powerCycle.
void DeviceModel::powerCycle() {
    if (state_ == DeviceState::Gone) return;
    leaveIsp();
    if (p_.powerCycle) {
        note("POWER-ON");
        enterIsp(uint64_t(p_.powerCycleDelayMs) * 1000);
    }
}

// The check is per byte because one byte can change state: an entry string enters ISP, RUN leaves
// it, and a vanishing write makes the device Gone. So the rate check and the routing are redone
// for each byte. A byte at the wrong rate is counted as a line error and never delivered.
void DeviceModel::hostBytes(const uint8_t* data, size_t n, uint32_t baud, char parity) {
    for (size_t i = 0; i < n; ++i) {
        if (state_ == DeviceState::Gone) return;
        if (!rateMatches(baud, parity)) {
            lineError();
            continue;
        }
        // Clearing this lets the next mismatch log a fresh LINE-ERROR.
        lastWasError_ = false;
        if (state_ == DeviceState::Application) applicationByte(data[i], baud);
        else ispByte(data[i]);
    }
}

// Every mismatched byte is counted, but only the first of a run is logged. Clearing the window and
// the parser means an entry string or frame hit by a bad byte must start again.
void DeviceModel::lineError() {
    ++c_.lineErrors;
    if (!lastWasError_) note("LINE-ERROR");
    lastWasError_ = true;
    window_.clear();
    resetParser();
}

// zeros_ counts lead-in zeros; pendingZero_ marks a 00 inside a frame whose escape byte has not
// come yet.
void DeviceModel::resetParser() {
    zeros_ = 0;
    inFrame_ = false;
    pendingZero_ = false;
    body_.clear();
}

// The service-line matcher and the entry-string matcher are independent; both see every byte.
void DeviceModel::applicationByte(uint8_t b, uint32_t hostBaud) {
    if (p_.restoreDefaults || p_.serialNumber) {
        // Service lines of the running application: "$..." or "#..." up to CR.
        if (b == '$' || b == '#') textLine_.assign(1, static_cast<char>(b));
        else if (!textLine_.empty() && textLine_.size() < 64) textLine_ += static_cast<char>(b);
        // A line ends at CR, and the CR is kept in it. Past 64 characters bytes are dropped, CR
        // included, so an overlong line still ends at CR but matches no service command.
        if (b == '\r' && !textLine_.empty()) {
            std::string line;
            line.swap(textLine_);
            serviceLine(line, hostBaud);
        }
    }
    // An empty entryString means the device has no entry by string.
    if (p_.entryString.empty()) return;
    // The sequence is entryString followed by either entryWord, low byte first (0x1234 appends 34
    // 12), or entryModeByte.
    std::vector<uint8_t> seq = p_.entryString;
    if (p_.entryWord >= 0) {
        seq.push_back(static_cast<uint8_t>(p_.entryWord & 0xFF));
        seq.push_back(static_cast<uint8_t>((p_.entryWord >> 8) & 0xFF));
    } else if (p_.entryModeByte >= 0) {
        seq.push_back(static_cast<uint8_t>(p_.entryModeByte));
    }
    // The window keeps the sequence plus 8 bytes, so the 8 bytes before a match are there for the
    // wakeup check.
    window_.push_back(b);
    size_t keep = seq.size() + 8;
    if (window_.size() > keep) window_.erase(window_.begin(), window_.end() - static_cast<std::ptrdiff_t>(keep));
    if (!endsWith(window_, seq.data(), seq.size())) return;
    // With requireWakeup, the window must be full and the 8 bytes before the sequence must all be
    // 0xFF; with less history there is no entry.
    if (p_.requireWakeup) {
        if (window_.size() < keep) return;
        if (!std::all_of(window_.begin(), window_.begin() + 8, [](uint8_t x) { return x == 0xFF; })) return;
    }
    // The ENTRY note logs baud_ before enterIsp changes it to waitBaud.
    ++c_.entries;
    note("ENTRY " + std::to_string(baud_));
    window_.clear();
    enterIsp(uint64_t(p_.promptDelayMs) * 1000);
}

// Answers only exact lines, trailing CR included, and only when the host rate equals the service
// rate exactly, with no ±2% margin; any other line is ignored and not answered.
void DeviceModel::serviceLine(const std::string& line, uint32_t hostBaud) {
    // baud_ is swapped for the call because emitAt reads it when scheduling; restoring it
    // afterwards does not change the send that is already scheduled.
    auto sendText = [&](const std::string& t, uint64_t at, uint32_t rate) {
        uint32_t keep = baud_;
        baud_ = rate;
        reply(std::vector<uint8_t>(t.begin(), t.end()), at);
        baud_ = keep;
    };
    bool atRestore = hostBaud == p_.restoreBaud, atSerial = hostBaud == p_.serialBaud;
    if (p_.restoreDefaults && atRestore && line == "$029D\r") {
        note("RESTORE hello");
        sendText("$8295\r\n", replyTime(), p_.restoreBaud);
    } else if (p_.restoreDefaults && atRestore && line == "$0FFF009D\r") {
        ++c_.restores;
        note("RESTORE defaults");
        // The defaults answer waits restoreMs beyond the turnaround, and the device stays busy
        // until then.
        sendText("$8F00\r\n", replyTime(uint64_t(p_.restoreMs) * 1000), p_.restoreBaud);
    } else if (p_.serialNumber && atSerial && line == "#?\r") {
        // Both values are 24-bit, and the check defaults to the 24-bit complement: serial 0x000001
        // gives check 0xFFFFFE and the answer "#+000001FFFFFE" followed by 8 digits of deviceValue
        // and CR.
        uint32_t n = *p_.serialNumber & 0xFFFFFF;
        uint32_t chk = (p_.serialCheck ? *p_.serialCheck : n ^ 0xFFFFFFu) & 0xFFFFFF;
        note("SERIAL read");
        sendText("#+" + hexN(n, 6) + hexN(chk, 6) + hexN(p_.deviceValue, 8) + "\r", replyTime(), p_.serialBaud);
    } else if (p_.serialNumber && atSerial && line.size() == 23 && line.compare(0, 2, "#!") == 0) {
        auto field = [&](size_t at, size_t len) {
            return static_cast<uint32_t>(std::stoul(line.substr(at, len), nullptr, 16));
        };
        // True only when all 20 characters from index 2 are uppercase hex and the first other
        // character is the CR at index 22. stoul is reached only after this holds.
        bool hex = line.find_first_not_of("0123456789ABCDEF", 2) == 22;
        // The check must be the complement of the serial, and the last field must equal
        // serialDerivedValue(deviceValue).
        bool ok = hex && field(8, 6) == (field(2, 6) ^ 0xFFFFFFu) && field(14, 8) == serialDerivedValue(p_.deviceValue);
        note(std::string("SERIAL write ") + (ok ? "0x" + hexN(field(2, 6), 6) : "bad"));
        if (ok) {
            ++c_.serialWrites;
            // The stored check is cleared, so later reads give the complement of the new serial.
            p_.serialNumber = field(2, 6);
            p_.serialCheck.reset();
        }
        sendText(ok ? "#+\r" : "#-\r", replyTime(), p_.serialBaud);
    }
}

// Resets all per-session ISP state (cipher, unlock stage, keys, matcher window, parser) and then
// starts the prompt, which bumps epoch_.
void DeviceModel::enterIsp(uint64_t promptDelayUs) {
    state_ = DeviceState::Isp;
    baud_ = p_.waitBaud;
    cipherOn_ = false;
    unlockStage_ = 0;
    keysOk_ = false;
    keyBytes_.clear();
    window_.clear();
    resetParser();
    startPrompt(promptDelayUs);
}

// Bumping epoch_ cancels pending prompt ticks and power-on timers; replies already scheduled
// through emitAt still go out.
void DeviceModel::leaveIsp() {
    ++epoch_;
    state_ = DeviceState::Application;
    baud_ = p_.entryBauds.front();
    cipherOn_ = false;
    unlockStage_ = 0;
    keysOk_ = false;
    promptActive_ = false;
    window_.clear();
    resetParser();
}

// `left` is promptRepeats when repeating, else 1. promptRepeats 0 with a repeat interval gives no
// prompt at all.
void DeviceModel::startPrompt(uint64_t delayUs) {
    promptActive_ = true;
    uint64_t e = ++epoch_;
    uint32_t left = p_.promptRepeatMs ? p_.promptRepeats : 1;
    t_.schedule(delayUs, [this, e, left] { promptTick(e, left); });
}

void DeviceModel::promptTick(uint64_t e, uint32_t left) {
    // The chain stops when a newer epoch has started, when a host byte arrived in ISP mode
    // (ispByte clears promptActive_), when the device left ISP, or when the count is used up.
    if (e != epoch_ || !promptActive_ || state_ != DeviceState::Isp || left == 0) return;
    note("PROMPT ?");
    // The prompt is sent at the current time, not through replyTime, so it does not move
    // busyUntilUs_; it still counts as a reply for the drop and garbage faults.
    reply({'?'}, t_.nowUs());
    // E.g. promptRepeats 3 gives three '?' spaced promptRepeatMs apart.
    if (left > 1 && p_.promptRepeatMs)
        t_.schedule(uint64_t(p_.promptRepeatMs) * 1000, [this, e, left] { promptTick(e, left - 1); });
}

// Any byte stops the prompt. The window is capped at 32 bytes, which covers both the start text
// and the sync request.
void DeviceModel::ispByte(uint8_t b) {
    promptActive_ = false;
    window_.push_back(b);
    if (window_.size() > 32) window_.erase(window_.begin(), window_.end() - 32);
    if (endsWith(window_, reinterpret_cast<const uint8_t*>(kStartText.data()), kStartText.size())) {
        std::string text = p_.effectiveReadyText();
        note("READY " + text);
        std::string out = text + p_.readySuffix;
        reply(std::vector<uint8_t>(out.begin(), out.end()), replyTime());
    }
    // This check runs before frameByte, so a frame that these bytes begin is already read in
    // clear.
    if (endsWith(window_, kSyncRequest.data(), kSyncRequest.size())) {
        // A sync is coming: its command frame travels in clear.
        ++c_.syncRequests;
        cipherOn_ = false;
    }
    // Every byte also reaches the frame parser, the start-text bytes included.
    frameByte(b);
}

// Outside a frame, at least three 00 bytes followed by a nonzero byte start a frame, and that byte
// is the first body byte (the length). Inside a frame 00 escapes: 00 55 is a literal zero, 00 69
// ends the frame, and 00 00 begins a new lead-in.
void DeviceModel::frameByte(uint8_t b) {
    if (!inFrame_) {
        if (b == 0x00) {
            ++zeros_;
        } else if (zeros_ >= 3) {
            inFrame_ = true;
            pendingZero_ = false;
            body_.assign(1, b);
            zeros_ = 0;
        } else {
            zeros_ = 0;
        }
        return;
    }
    if (pendingZero_) {
        pendingZero_ = false;
        if (b == 0x55) {
            body_.push_back(0x00);
        } else if (b == 0x69) {
            inFrame_ = false;
            zeros_ = 0;
            frameEnd();
            return;
        } else {
            // 00 00 starts a new lead-in; anything else is a broken frame.
            ++c_.badFrames;
            note("BADFRAME");
            resetParser();
            // The two zeros just seen count toward the new lead-in, so one more 00 and a nonzero
            // byte start the next frame.
            if (b == 0x00) zeros_ = 2;
            return;
        }
    } else if (b == 0x00) {
        pendingZero_ = true;
        return;
    } else {
        body_.push_back(b);
    }
    // 258 is the largest valid body: a length byte of 255, 255 payload bytes and two check bytes.
    if (body_.size() > 258) {
        ++c_.badFrames;
        note("BADFRAME");
        resetParser();
    }
}

// body[0] is the payload length n, and the body must be exactly n+3 bytes: length, payload, two
// check bytes. A length of 0 is rejected.
void DeviceModel::frameEnd() {
    std::vector<uint8_t> body;
    body.swap(body_);
    size_t n = body.empty() ? 0 : body[0];
    if (n == 0 || body.size() != n + 3) {
        ++c_.badFrames;
        note("BADFRAME");
        return;
    }
    // The check starts from kFrameCheckH/L and runs identStep over the length byte and each
    // payload byte after deciphering. The two check bytes are deciphered in the same stream and
    // must equal h and l. Deciphering advances `cs`, so callers pass a copy.
    auto decode = [&](bool enciphered, LinkCipher& cs, std::vector<uint8_t>& out) {
        uint8_t h = kFrameCheckH, l = kFrameCheckL;
        identStep(h, l, body[0]);
        out.clear();
        for (size_t i = 1; i <= n; ++i) {
            uint8_t b = enciphered ? cs.decipher(body[i]) : body[i];
            identStep(h, l, b);
            out.push_back(b);
        }
        uint8_t c1 = enciphered ? cs.decipher(body[n + 1]) : body[n + 1];
        uint8_t c2 = enciphered ? cs.decipher(body[n + 2]) : body[n + 2];
        return c1 == h && c2 == l;
    };
    std::vector<uint8_t> payload;
    if (cipherOn_) {
        // The attempt runs on a copy, and cipher_ advances only when the frame checks, so a bad
        // frame does not put the stream out of step.
        LinkCipher cs = cipher_;
        if (decode(true, cs, payload)) {
            cipher_ = cs;
            command(payload);
            return;
        }
        // While ciphering is on, a clear frame is still taken only if it is a 5-byte C4 payload
        // (cmdSync), so the host can start a new cipher without the old state.
        LinkCipher unused;
        if (decode(false, unused, payload) && n == 5 && payload[0] == 0xC4) {
            command(payload);
            return;
        }
    } else {
        LinkCipher unused;
        if (decode(false, unused, payload)) {
            command(payload);
            return;
        }
    }
    ++c_.badFrames;
    note("BADFRAME");
}

// An answer goes out at the later of now and the previous answer's time, plus turnaround and
// extraUs, so answers never overlap or reorder. E.g. now 1000, busy until 1500, turnaround 200
// gives 1700, and busyUntilUs_ becomes 1700.
uint64_t DeviceModel::replyTime(uint64_t extraUs) {
    uint64_t t = std::max(t_.nowUs(), busyUntilUs_) + p_.turnaroundUs + extraUs;
    busyUntilUs_ = t;
    return t;
}

// The silent fault suppresses all output, and replyBaud overrides the rate. The rate is captured
// when scheduling, so a later speed change does not alter it; cmdSpeed depends on this. Past times
// send at once, and nothing is sent if the device is Gone by then.
void DeviceModel::emitAt(std::vector<uint8_t> bytes, uint64_t atUs) {
    if (p_.faults.silent || bytes.empty()) return;
    uint32_t baud = p_.faults.replyBaud ? p_.faults.replyBaud : baud_;
    uint64_t now = t_.nowUs();
    t_.schedule(atUs > now ? atUs - now : 0, [this, bytes = std::move(bytes), baud] {
        if (state_ == DeviceState::Gone) return;
        t_.send(bytes.data(), bytes.size(), baud, 'N');
    });
}

// Replies are numbered from 1 by c_.replies; ordinals in dropReplies are lost, and every
// garbageEvery-th reply gets the garbage bytes in front. Ticks use emitAt directly and never count
// here.
void DeviceModel::reply(std::vector<uint8_t> bytes, uint64_t atUs) {
    uint64_t ordinal = ++c_.replies;
    if (p_.faults.dropReplies.count(ordinal)) {
        ++c_.repliesDropped;
        note("DROPPED reply " + std::to_string(ordinal));
        return;
    }
    // E.g. garbageEvery 3 prefixes replies 3, 6, 9 and so on.
    if (!p_.faults.garbage.empty() && p_.faults.garbageEvery && ordinal % p_.faults.garbageEvery == 0) {
        std::vector<uint8_t> g = p_.faults.garbage;
        g.insert(g.end(), bytes.begin(), bytes.end());
        bytes.swap(g);
    }
    emitAt(std::move(bytes), atUs);
}

// Bursts fall at fromUs + spanUs*i/(bursts+1), so all of them lie strictly inside the span. E.g.
// 10 dots give 10 one-dot bursts at span/11 steps. 100 dots give 64 bursts of 1 or 2 dots, since
// upto = 100*i/64, and these sum to 100.
void DeviceModel::ticks(uint32_t count, uint64_t fromUs, uint64_t spanUs) {
    if (count == 0) return;
    // At most 64 bursts, evenly spread; each burst carries its share of the dots.
    uint32_t bursts = std::min<uint32_t>(count, 64);
    uint32_t sent = 0;
    for (uint32_t i = 1; i <= bursts; ++i) {
        uint32_t upto = static_cast<uint32_t>(uint64_t(count) * i / bursts);
        emitAt(std::vector<uint8_t>(upto - sent, kTick), fromUs + spanUs * i / (bursts + 1));
        sent = upto;
    }
}

// An explicit profile setting wins. Type codes 26, 100 and 105 never need unlocking; any other
// device needs it exactly when it has an unlock pair.
bool DeviceModel::unlockRequired() const {
    if (p_.requireUnlock) return *p_.requireUnlock;
    if (p_.typeCode == 26 || p_.typeCode == 100 || p_.typeCode == 105) return false;
    return unlockPairFor(p_.typeCode, k_.kind) != nullptr;
}

// An explicit profile setting wins. Otherwise keys are needed only for kind 29 and kClassicKind,
// with a module form other than Old and version digits not below "103" in string comparison.
bool DeviceModel::keyLoadRequired() const {
    if (p_.requireKeyLoad) return *p_.requireKeyLoad;
    if (k_.kind != 29 && k_.kind != kClassicKind) return false;
    return p_.moduleForm != ModuleForm::Old && p_.versionDigits() >= "103";
}

constexpr int kAny = 0;  // CommandRow::length: any payload length

// One row per command form of the ISP module. A payload takes the first row whose opcode, length,
// operands and condition it meets; a payload that meets none is logged as unknown and not answered.
struct DeviceModel::CommandRow {
    using Handler = void (DeviceModel::*)(const CommandRow&, const Bytes&);
    using Condition = bool (DeviceModel::*)() const;

    uint8_t opcode;
    int length;                  // payload length with the opcode; kAny: any
    std::string_view operands;   // bytes that must follow the opcode; empty: not checked
    Condition when;              // device-side condition; nullptr: always
    Handler handler;
    std::string_view logLine;    // fixed answers: the log line
    std::string_view answer;     // fixed answers: the reply bytes

    // The payload is nonempty, since frameEnd rejects length 0; operands are compared byte by byte
    // right after the opcode.
    bool matches(const DeviceModel& m, const Bytes& p) const {
        if (p[0] != opcode) return false;
        if (length != kAny && p.size() != size_t(length)) return false;
        // Even kAny rows require all their operand bytes to be present.
        if (p.size() < 1 + operands.size()) return false;
        if (!operands.empty() && !std::equal(operands.begin(), operands.end(), p.begin() + 1,
                                             [](char o, uint8_t b) { return static_cast<uint8_t>(o) == b; }))
            return false;
        return !when || (m.*when)();
    }
};

// The first matching row wins, so order decides between rows. 'L' 80 FF goes to cmdChipId only
// when answersChipId holds, otherwise to the block check. 0x28 and 0x54 of length 9 are keys, and
// other lengths are unlock payloads. 0xCC of length 5 is an unlock. '5' without its condition
// matches nothing and is not answered.
const DeviceModel::CommandRow DeviceModel::kCommandTable[] = {
    // opcode length operands condition handler log line answer
    // Link: cipher sync, time budget, speed change, run.
    {0xC4, 5, {}, nullptr, &DeviceModel::cmdSync, {}, {}},
    {0x8A, 3, {}, nullptr, &DeviceModel::cmdTimeBudget, {}, {}},
    {0x5A, 2, "\x08", nullptr, &DeviceModel::cmdFixedAnswer, "BUDGET 5A08", "+"},
    {':', 3, {}, nullptr, &DeviceModel::cmdSpeed, {}, {}},
    {0xF4, kAny, {}, nullptr, &DeviceModel::cmdRun, {}, {}},
    // Identification.
    {'Y', 1, {}, nullptr, &DeviceModel::cmdIdentY, {}, {}},
    {'W', 1, {}, nullptr, &DeviceModel::cmdIdentW, {}, {}},
    {'L', 3, "\x80\xFF", &DeviceModel::answersChipId, &DeviceModel::cmdChipId, {}, {}},
    {0xDD, 1, {}, nullptr, &DeviceModel::cmdRegion, {}, {}},
    // Keys and unlock pairs.
    {0x28, 9, {}, nullptr, &DeviceModel::cmdKeys, {}, {}},
    {0x54, 9, {}, nullptr, &DeviceModel::cmdKeys, {}, {}},
    {0x28, kAny, {}, nullptr, &DeviceModel::cmdUnlock, {}, {}},
    {0x54, kAny, {}, nullptr, &DeviceModel::cmdUnlock, {}, {}},
    {0xCC, 5, {}, nullptr, &DeviceModel::cmdUnlock, {}, {}},
    // Memory: erase, blank check, write, block checks.
    {0x6B, kAny, {}, nullptr, &DeviceModel::cmdErase, {}, {}},
    {0x8B, kAny, {}, nullptr, &DeviceModel::cmdErase, {}, {}},
    {0x95, 1, {}, nullptr, &DeviceModel::cmdBlank, {}, {}},
    {0x23, kAny, {}, nullptr, &DeviceModel::cmdWrite, {}, {}},
    {0x83, kAny, {}, nullptr, &DeviceModel::cmdWrite, {}, {}},
    {'L', kAny, {}, nullptr, &DeviceModel::cmdCheck, {}, {}},
    {'C', kAny, {}, nullptr, &DeviceModel::cmdCheck, {}, {}},
    // Finishing and option bytes.
    {'2', 1, {}, nullptr, &DeviceModel::cmdFixedAnswer, "FINISH 32", "+"},
    {0xCC, 3, "\x56\xAE", nullptr, &DeviceModel::cmdFixedAnswer, "FINISH CC56AE", "+"},
    {0xCC, 9, "\x23\x01\x67\x45\xAB\x89\xEF\xCD", nullptr, &DeviceModel::cmdFixedAnswer, "FINISH CC-KEYS", "+"},
    {0x1D, 2, {}, nullptr, &DeviceModel::cmdOption, {}, {}},
    {0x38, 2, {}, nullptr, &DeviceModel::cmdOption, {}, {}},
    {0x36, 2, {}, nullptr, &DeviceModel::cmdOption, {}, {}},
    {'5', 1, {}, &DeviceModel::answersOptionRead, &DeviceModel::cmdFixedAnswer, "OPTION 35", "\x05\xAE\x82"},
};

// Rows are scanned in table order; nullptr means no row fits.
const DeviceModel::CommandRow* DeviceModel::findCommand(const Bytes& p) const {
    for (const CommandRow& row : kCommandTable)
        if (row.matches(*this, p)) return &row;
    return nullptr;
}

// Every checked frame is counted by its opcode, unknown ones too; an unknown payload gets no
// reply.
void DeviceModel::command(const Bytes& p) {
    ++c_.commands[p[0]];
    if (const CommandRow* row = findCommand(p)) return (this->*row->handler)(*row, p);
    note("UNKNOWN 0x" + hex2(p[0]) + " len=" + std::to_string(p.size()));
}

// Without a profile chip id and with 2-byte addresses, 'L' 80 FF is treated as a block check
// instead.
bool DeviceModel::answersChipId() const { return p_.chipId || k_.addressBytes != 2; }

bool DeviceModel::answersOptionRead() const { return k_.kind == 27 || k_.kind == 28; }

// The seed is little-endian in bytes 1..4: 78 56 34 12 gives 0x12345678. Later frames are
// deciphered with the new cipher.
void DeviceModel::cmdSync(const CommandRow&, const Bytes& p) {
    uint32_t sv = uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 24;
    cipher_ = LinkCipher(sv);
    cipherOn_ = true;
    ++c_.syncs;
    note("SYNC sv=0x" + hexN(sv, 8));
    reply({kAck}, replyTime());
}

// The budget is the 16-bit negation of the little-endian word: bytes 00 FF form 0xFF00, and
// -0xFF00 taken as uint16 is 0x0100 (256).
void DeviceModel::cmdTimeBudget(const CommandRow&, const Bytes& p) {
    budget_ = static_cast<uint16_t>(-(int(p[1]) | int(p[2]) << 8));
    note("BUDGET n=" + std::to_string(budget_));
    reply({kAck}, replyTime());
}

// The ack is scheduled before leaveIsp, and emitAt has already captured the ISP rate, so it still
// goes out at that rate.
void DeviceModel::cmdRun(const CommandRow&, const Bytes&) {
    note("RUN");
    ++c_.runs;
    reply({kAck}, replyTime());
    leaveIsp();
}

void DeviceModel::cmdChipId(const CommandRow&, const Bytes&) {
    // Without a profile id, the id is computed from the 128 bytes that end at imageLength in
    // memory.
    uint16_t id = p_.chipId ? *p_.chipId : identChecksum(mem_.data() + (k_.imageLength - 128), 128);
    note("CHIPID 0x" + hexN(id, 4));
    uint8_t h = static_cast<uint8_t>(id >> 8), l = static_cast<uint8_t>(id);
    // The answer is high, low, then their complements: id 0x1234 gives 12 34 ED CB.
    reply({h, l, static_cast<uint8_t>(~h), static_cast<uint8_t>(~l)}, replyTime());
}

// Without a region the command is logged and left unanswered.
void DeviceModel::cmdRegion(const CommandRow&, const Bytes&) {
    if (!p_.region) {
        note("REGION none");
        return;
    }
    note("REGION");
    // The answer is 'R' 'E' 'G', the region bytes, then 0xAA.
    std::vector<uint8_t> r{'R', 'E', 'G'};
    r.insert(r.end(), p_.region->begin(), p_.region->end());
    r.push_back(0xAA);
    reply(r, replyTime());
}

void DeviceModel::cmdFixedAnswer(const CommandRow& row, const Bytes&) {
    note(std::string(row.logLine));
    reply(Bytes(row.answer.begin(), row.answer.end()), replyTime());
}

void DeviceModel::cmdOption(const CommandRow&, const Bytes& p) {
    note("OPTION " + hexBytes(p));
    reply({kAck}, replyTime());
}

// The version is padded or cut to 4 characters with '0' ("12" becomes "1200"). The Y, W and v
// forms end with the 8-bit sum of all their bytes, letter included. The V form carries two extra
// bytes and their complements in place of a sum. Old is fixed, and None gives no answer.
void DeviceModel::cmdIdentY(const CommandRow&, const Bytes&) {
    note("IDENT Y");
    std::string v = p_.moduleVersion;
    v.resize(4, '0');
    std::vector<uint8_t> r;
    auto withSum = [&](std::vector<uint8_t> x) {
        unsigned s = 0;
        for (uint8_t b : x) s += b;
        x.push_back(static_cast<uint8_t>(s));
        return x;
    };
    uint8_t th = static_cast<uint8_t>(p_.moduleType >> 8), tl = static_cast<uint8_t>(p_.moduleType);
    uint8_t v1 = static_cast<uint8_t>(v[0]), v2 = static_cast<uint8_t>(v[1]), v3 = static_cast<uint8_t>(v[2]),
            v4 = static_cast<uint8_t>(v[3]);
    switch (p_.moduleForm) {
    case ModuleForm::Y: r = withSum({'Y', v1, v2, v3, v4, th, tl}); break;
    case ModuleForm::W: r = withSum({'W', v1, v2, v3, v4, tl}); break;
    case ModuleForm::v: r = withSum({'v', v1, v2, v3, v4}); break;
    case ModuleForm::V:
        r = {'V', v1, v2, v3, v4, th, tl, p_.vExtra[0], p_.vExtra[1], static_cast<uint8_t>(~p_.vExtra[0]),
             static_cast<uint8_t>(~p_.vExtra[1])};
        break;
    case ModuleForm::Old: r = {'1', '0', '3', 0x94}; break;
    case ModuleForm::None: return;
    }
    reply(r, replyTime());
}

// 64 bytes come from the profile block, or else from memory at identOffset when that range fits,
// or else stay all 0xFF. They are followed by their 8-bit sum, started at 13.
void DeviceModel::cmdIdentW(const CommandRow&, const Bytes&) {
    note("IDENT W");
    std::vector<uint8_t> r(64, 0xFF);
    if (p_.identBlock) {
        std::copy(p_.identBlock->begin(), p_.identBlock->end(), r.begin());
    } else if (size_t(k_.identOffset) + 64 <= mem_.size()) {
        std::copy_n(mem_.begin() + k_.identOffset, 64, r.begin());
    }
    unsigned s = 13;
    for (uint8_t b : r) s += b;
    r.push_back(static_cast<uint8_t>(s));
    reply(r, replyTime());
}

// Table rows guarantee 9 bytes, so `bytes` holds 8. For 0x28, the 8-bit sum must equal the kind's
// value (57 or 183), or anything for other kinds; the bytes are kept and keysOk_ is cleared until
// they are confirmed. For 0x54, each byte must be the complement of the kept byte, and keysOk_ is
// set on success.
void DeviceModel::cmdKeys(const CommandRow&, const Bytes& p) {
    std::vector<uint8_t> bytes(p.begin() + 1, p.end());
    bool ok;
    if (p[0] == 0x28) {
        unsigned s = 0;
        for (uint8_t b : bytes) s += b;
        int want = k_.kind == 29 ? 57 : k_.kind == kClassicKind ? 183 : -1;
        ok = want < 0 || int(s & 0xFF) == want;
        keyBytes_ = ok ? bytes : std::vector<uint8_t>{};
        keysOk_ = false;
        note(std::string("KEY ( ") + (ok ? "ok" : "bad"));
    } else {
        ok = keyBytes_.size() == 8;
        for (size_t i = 0; ok && i < 8; ++i) ok = bytes[i] == static_cast<uint8_t>(~keyBytes_[i]);
        keysOk_ = ok;
        note(std::string("KEY T ") + (ok ? "ok" : "bad"));
    }
    if (!ok) ++c_.refused;
    reply({ok ? kAck : kNak}, replyTime());
}

// With a pair, the first payload arms stage 1 from any stage, and the second reaches stage 2 only
// straight after it; anything else refuses and drops to stage 0. Without a pair every payload is
// acked.
void DeviceModel::cmdUnlock(const CommandRow&, const Bytes& p) {
    const UnlockPair* pair = unlockPairFor(p_.typeCode, k_.kind);
    bool ok = true;
    if (pair) {
        if (p == pair->first) unlockStage_ = 1;
        else if (unlockStage_ == 1 && p == pair->second) unlockStage_ = 2;
        else ok = false, unlockStage_ = 0;
    }
    note("UNLOCK " + hex2(p[0]) + (ok ? " ok" : " bad"));
    if (!ok) ++c_.refused;
    reply({ok ? kAck : kNak}, replyTime());
}

// The checks run in order (shape, opcode set, unlock, keys), so the logged reason is the first one
// that fails. Kind 9 wants its opcode plus 0B; other kinds want the opcode alone.
void DeviceModel::cmdErase(const CommandRow&, const Bytes& p) {
    std::string op = "(0x" + hex2(p[0]) + ")";
    bool shape = k_.kind == 9 ? (p.size() == 2 && p[1] == 0x0B) : p.size() == 1;
    bool opcode = p[0] == (p_.newOpcodes() ? 0x8B : 0x6B);
    std::string why;
    if (!shape) why = "bad-form";
    else if (!opcode) why = "wrong-opcode";
    else if (unlockRequired() && unlockStage_ != 2) why = "locked";
    else if (keyLoadRequired() && !keysOk_) why = "no-keys";
    if (!why.empty()) {
        ++c_.refused;
        note("ERASE " + op + " refused " + why);
        reply({kNak}, replyTime());
        return;
    }
    // Blocks firstBlock..blocks-1, each 128 bytes, become 0xFF; blocks below firstBlock are kept.
    std::fill(mem_.begin() + size_t(k_.firstBlock) * 128, mem_.begin() + size_t(k_.blocks) * 128, 0xFF);
    ++c_.erases;
    note("ERASE " + op + " ok");
    // The dots spread over eraseMs from the end of the turnaround, and the ack comes after that
    // span.
    uint64_t from = std::max(t_.nowUs(), busyUntilUs_) + p_.turnaroundUs;
    uint64_t span = uint64_t(p_.eraseMs) * 1000;
    ticks(p_.eraseTicks, from, span);
    reply({kAck}, replyTime(span));
}

// Finds the first block in firstBlock..blocks-1 that is not all 0xFF; bad == blocks means every
// block is blank.
void DeviceModel::cmdBlank(const CommandRow&, const Bytes&) {
    ++c_.blankChecks;
    uint32_t bad = k_.blocks;
    for (uint32_t b = k_.firstBlock; b < k_.blocks && bad == k_.blocks; ++b) {
        auto it = mem_.begin() + size_t(b) * 128;
        if (!std::all_of(it, it + 128, [](uint8_t x) { return x == 0xFF; })) bad = b;
    }
    // A full check gives ceil(8192/step) dots, capped at 8192 (step 64 gives 128). Time and dots
    // then scale with the share checked before the first non-blank block: with a range of 100 and
    // a dirty block 25 in, 25% of each.
    uint32_t total = std::min<uint32_t>(8192, (8192 + k_.blankCheckStep - 1) / k_.blankCheckStep);
    uint32_t range = k_.blocks - k_.firstBlock;
    uint32_t done = bad == k_.blocks ? range : bad - k_.firstBlock;
    uint64_t span = uint64_t(p_.blankCheckMs) * 1000 * done / (range ? range : 1);
    uint32_t count = static_cast<uint32_t>(uint64_t(total) * done / (range ? range : 1));
    uint64_t from = std::max(t_.nowUs(), busyUntilUs_) + p_.turnaroundUs;
    ticks(count, from, span);
    bool blank = bad == k_.blocks;
    note(blank ? "BLANK +" : "BLANK - block=" + std::to_string(bad));
    reply({blank ? kAck : kNak}, replyTime(span));
}

// A wrong length or an unmapped address is only logged, with no answer. Otherwise the answer is
// blockCheckReply over that 128-byte block, and blocks below firstBlock may be checked too.
void DeviceModel::cmdCheck(const CommandRow&, const Bytes& p) {
    char letter = static_cast<char>(p[0]);
    if (p.size() != 1 + size_t(k_.addressBytes)) {
        note(std::string("CHECK ") + letter + " bad-length");
        return;
    }
    uint32_t addr = k_.decodeAddress(&p[1]);
    auto block = k_.blockOf(addr);
    if (!block || size_t(*block) * 128 + 128 > mem_.size()) {
        note(std::string("CHECK ") + letter + " addr=0x" + hexN(addr, 6) + " bad-address");
        return;
    }
    ++c_.blockChecks;
    auto r = blockCheckReply(k_, mem_.data() + size_t(*block) * 128, *block);
    note(std::string("CHECK ") + letter + " block=" + std::to_string(*block) + " addr=0x" + hexN(addr, 6) +
         " -> " + hexBytes(r));
    reply(r, replyTime());
}

// The payload is the opcode, the address and 128 data bytes. The block must lie in
// firstBlock..blocks-1, the opcode must belong to the module's set, and confirmed keys are needed
// when keys are required.
void DeviceModel::cmdWrite(const CommandRow&, const Bytes& p) {
    if (p.size() != 1 + size_t(k_.addressBytes) + 128) {
        ++c_.refused;
        note("WRITE bad-length " + std::to_string(p.size()));
        reply({kNak}, replyTime());
        return;
    }
    uint32_t addr = k_.decodeAddress(&p[1]);
    auto block = k_.blockOf(addr);
    std::string where = "addr=0x" + hexN(addr, 6);
    std::string why;
    if (!block || *block < k_.firstBlock || *block >= k_.blocks) why = "bad-address";
    else if (p[0] != (p_.newOpcodes() ? 0x83 : 0x23)) why = "wrong-opcode";
    else if (keyLoadRequired() && !keysOk_) why = "no-keys";
    if (!why.empty()) {
        ++c_.refused;
        note("WRITE " + (block ? "block=" + std::to_string(*block) + " " : std::string()) + where + " refused " + why);
        reply({kNak}, replyTime());
        return;
    }
    auto dst = mem_.begin() + size_t(*block) * 128;
    std::copy(p.end() - 128, p.end(), dst);
    // Corruption flips the low bit of the block's first byte after storing it, so a later block
    // check differs; the write is still acked.
    bool corrupt = p_.faults.corruptAllWrites || p_.faults.corruptBlocks.count(*block);
    if (corrupt) {
        dst[0] ^= 0x01;
        ++c_.corruptedWrites;
    }
    ++c_.blockWrites;
    note("WRITE block=" + std::to_string(*block) + " " + where + (corrupt ? " ok corrupted" : " ok"));
    // When the total count of block writes reaches vanishAfterBlocks, the device becomes Gone with
    // no ack; from then on it ignores events and cancels pending output.
    if (p_.faults.vanishAfterBlocks && c_.blockWrites == p_.faults.vanishAfterBlocks) {
        note("VANISH");
        state_ = DeviceState::Gone;
        t_.vanish();
        return;
    }
    reply({kAck}, replyTime(p_.writeBlockUs));
}

// The little-endian word is looked up in speedWords, and the last matching entry wins. The ack is
// scheduled at the old rate because emitAt captures baud_ first; later host bytes must then match
// the new rate.
void DeviceModel::cmdSpeed(const CommandRow&, const Bytes& p) {
    uint16_t word = static_cast<uint16_t>(p[1] | p[2] << 8);
    uint32_t rate = 0;
    for (auto& w : p_.speedWords)
        if (w.word == word) rate = w.baud;
    if (!rate) {
        ++c_.refused;
        note("SPEED 0x" + hexN(word, 4) + " unknown");
        reply({kNak}, replyTime());
        return;
    }
    note("SPEED 0x" + hexN(word, 4) + " -> " + std::to_string(rate));
    ++c_.speedChanges;
    reply({kAck}, replyTime());  // still at the old rate
    baud_ = rate;
}

}  // namespace isp::devsim
