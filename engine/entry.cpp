/*
 * Drives a device from its normal mode into ISP mode, then raises the line speed. EnterIspMode
 * looks up the session's effective type in the family table and runs that family's entry procedure
 * until a '?' arrives. It then runs ReadyStage, which sends the start text and waits for the chip
 * kind's ready reply. Each procedure reopens the serial port through Open at the rates of its row,
 * and the procedures that append an entry word record it in the session, where SecondSpeedChange
 * later compares it. In power-cycle mode most procedures send nothing and only listen, without a
 * time limit unless the session is unattended.
 */
#include "engine/entry.h"

#include <algorithm>
#include <array>
#include <deque>
#include <span>

#include "components/status_panel.h"
#include "devices/type_sets.h"
#include "engine/access_constants.h"
#include "engine/chip_table.h"
#include "link/link.h"

namespace isp {

namespace {

// How a family asks its device into ISP mode.
enum class Proc : uint8_t {
    Standard,     // open, drain, wake-up, entry string + entry word, reopen at the wait rate, "?"
    Listen,       // nothing is sent: the operator starts a service function on the device
    RateHalving,  // the standard entry at 19200, 9600, 4800, 2400 and 1200 bd in turn
    Challenge,    // a request, the device's reply, then fixed bytes, the entry word and a check
    RawCommand,   // a fixed command without wake-up
    Modem,        // a modem wake-up ("a", "ate0") before the standard entry
    ByteWise,     // the entry string and word one byte at a time, 10 ms apart
    TypeByte,     // the entry string, the device type code as one byte, the entry word
    Code,         // a short code in the ASCII-hex framing; the reply byte is shown
    Cycling0,     // EnterWithBaudCycling, mode 0
    Cycling1,     // EnterWithBaudCycling, mode 1
    Rotating,     // the standard entry over three rates with a word per rate
};

// Bits combined in Row::flags and tested with &, so a row may carry any mix of them.
enum Flag : uint8_t {
    kWakeup = 1,            // the wake-up goes before the entry string
    kPerType = 2,           // every type has its own entry string ("entry.<type>")
    kSendInPowerCycle = 4,  // the entry string goes out in power-cycle mode too
};

// Rates are in baud and become port divisors through Open and DivisorOf; every time value is in
// milliseconds. A rate of 0 falls back as each field says, which RunStandard resolves.
struct Row {
    std::array<uint16_t, 8> types;  // 0 ends the list
    Proc proc;
    uint32_t entryBaud;     // 0 for procedures that choose their own rates
    uint32_t pcEntryBaud;   // power-cycle mode; 0 = entryBaud
    uint32_t waitBaud;      // 0 = the entry rate
    uint32_t pcWaitBaud;    // power-cycle mode; 0 = the power-cycle entry rate
    uint16_t entryWord;
    uint32_t timeoutMs;     // wait for "?" (power-cycle mode waits without limit)
    const char* key;        // access entry of the family; per-type rows add the type
    uint16_t splitDelay;    // pause before the last byte of the entry string
    uint16_t drainAfter;    // drain after the entry string
    uint8_t flags;
};

// One row per family.
const std::array<Row, 21>& Rows() {
    // RowOf returns the first row that lists a type, and the lists are zero-padded. For example,
    // type 56 finds the {19, 56, 104} row, a per-type Standard row, so it sends access entry "56"
    // with a 200 ms pause before the last byte and a 50 ms drain after it.
    static const std::array<Row, 21> rows{{
        {{1, 58}, Proc::Standard, 4800, 9600, 0, 0, 0xFFB2, 1200, "", 0, 0, kWakeup | kPerType},
        {{2, 45}, Proc::Listen, 38400, 19200, 0, 0, 0, 180000, nullptr, 0, 0, 0},
        {{3, 8}, Proc::RateHalving, 19200, 0, 28800, 0, 0xFFF3, 1200, "3", 0, 0, kWakeup},
        {{4, 44, 110}, Proc::Listen, 9600, 19200, 0, 0, 0, 180000, nullptr, 0, 0, 0},
        {{5}, Proc::Standard, 19200, 0, 0, 9600, 0xFFEC, 1200, "5", 0, 0, kWakeup},
        {{6, 57}, Proc::Standard, 4800, 9600, 0, 0, 0xFFB2, 1200, "", 0, 0,
         kWakeup | kPerType | kSendInPowerCycle},
        {{7}, Proc::Challenge, 4800, 0, 0, 9600, 0xFFB2, 1200, nullptr, 0, 0, 0},
        {{9}, Proc::Standard, 4800, 0, 0, 9600, 0xFFB2, 1200, "9", 0, 0, kWakeup},
        {{10}, Proc::RawCommand, 9600, 0, 19200, 0, 0, 1200, "10", 0, 0, 0},
        {{11}, Proc::Modem, 9600, 0, 0, 19200, 0xFFB2, 1200, "11", 0, 0, kWakeup},
        {{13}, Proc::Standard, 19200, 0, 0, 0, 0xFFD9, 1200, "13", 0, 0, kWakeup},
        {{18}, Proc::Standard, 57600, 0, 0, 19200, 0xFFF3, 1200, "18", 0, 0, kWakeup},
        {{19, 56, 104}, Proc::Standard, 4800, 0, 0, 9600, 0xFFB2, 1200, "", 200, 50,
         kWakeup | kPerType},
        {{24, 86}, Proc::Code, 57600, 0, 0, 0, 0, 1200, "24", 0, 0, 0},
        {{46}, Proc::ByteWise, 38400, 0, 0, 9600, 0xFFF6, 1200, "46", 0, 0, 0},
        {{47, 48}, Proc::TypeByte, 19200, 0, 0, 9600, 0xFFEC, 1200, "47", 0, 0, kWakeup},
        {{66}, Proc::Standard, 38400, 9600, 0, 0, 0xFFF6, 1200, "", 0, 0, kWakeup | kPerType},
        {{254, 255}, Proc::Rotating, 0, 0, 0, 0, 0, 1200, "", 0, 0, kWakeup | kPerType},
        {{12, 25}, Proc::Cycling0, 0, 0, 0, 0, 0, 1200, "12", 0, 0, 0},
        {{27, 28, 33, 34, 36, 40, 41, 61}, Proc::Cycling0, 0, 0, 0, 0, 0, 1200, "27", 0, 0, 0},
        {{29, 30, 37, 42}, Proc::Cycling1, 0, 0, 0, 0, 0, 1200, "29", 0, 0, 0},
    }};
    return rows;
}

// The inner scan stops at the first 0 because unused slots hold 0, so type 0 could never match and
// is refused before the scan.
const Row* RowOf(uint16_t type) {
    if (type == 0) return nullptr;
    for (const Row& r : Rows()) {
        for (uint16_t t : r.types) {
            if (t == 0) break;
            if (t == type) return &r;
        }
    }
    return nullptr;
}

// Entry strings a type tries in turn.
std::vector<std::string> EntryKeys(const Row& row, uint16_t type) {
    // Per-type rows ignore row.key. Type 19 tries its own entry, then "19.second", then family 9's
    // entry, and RunStandard stops at the first string that brings a '?'.
    if (row.flags & kPerType) {
        std::vector<std::string> keys{access::Entry(std::to_string(type))};
        if (type == 19) {
            keys.push_back(access::Entry("19.second"));
            keys.push_back(access::Entry("9"));
        }
        return keys;
    }
    // A null key, as in the Listen and Challenge rows, yields no entry string at all.
    if (row.key == nullptr) return {};
    return {access::Entry(row.key)};
}

// Speed change right after the sync (module families).
struct SpeedRow {
    std::array<uint16_t, 5> types;
    const char* line;
    std::array<uint8_t, 3> command;
    uint32_t baud;
};
// Read by SpeedChange, which acts on the first row holding the type, shows its line text and sends
// the three command bytes as one frame before reopening at the row's rate.
const std::array<SpeedRow, 5>& SpeedRows() {
    static const std::array<SpeedRow, 5> rows{{
        {{21}, "Setting up RS 6400 bps", {0x3A, 0x00, 0x4E}, 6400},
        {{49, 92}, "Setting up RS 19200 bps", {0x3A, 0x00, 0x1A}, 19200},
        {{52}, "Setting up RS 38400 bps", {0x3A, 0x00, 0x0D}, 38400},
        {{90, 99, 112, 143, 149}, "Setting up RS 115200 bps", {0x3A, 0x0B, 0x08}, 115200},
        {{kType199Direct}, "Setting up RS 19200 bps", {0x3A, 0x01, 0x34}, 19200},
    }};
    return rows;
}

// Second speed change after the identification: the type's speed word and the new rate.
struct SpeedWordRow {
    std::array<uint16_t, 16> types;
    uint16_t word;
    uint32_t baud;
};
// Read by SecondSpeedChange, which sends 0x3A followed by the word low byte first and then
// switches to the row's rate.
const std::array<SpeedWordRow, 5>& SpeedWordRows() {
    static const std::array<SpeedWordRow, 5> rows{{
        {{1, 58}, 0xFFF6, 38400},
        {{2, 11, 45}, 0xFFF3, 57600},
        {{7}, 0xFFD9, 9600},
        {{12, 25, 27, 28, 29, 30, 33, 34, 36, 37, 40, 41, 42, 61}, 0xDD0F, 57600},
        {{118, 126, 134, 135, 140, 151}, 0x080B, 115200},
    }};
    return rows;
}

// Type 0 is refused outright, since the padding slots of every list hold 0 and would otherwise
// match it.
template <size_t N>
bool Contains(const std::array<uint16_t, N>& types, uint16_t t) {
    return t != 0 && std::find(types.begin(), types.end(), t) != types.end();
}

struct Range {
    uint16_t lo, hi;
};
// Both ends of a range are inclusive: {53, 55} holds 53, 54 and 55.
bool InRanges(std::span<const Range> ranges, uint16_t t) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [t](const Range& r) { return t >= r.lo && t <= r.hi; });
}

// Families whose power-cycle prompt asks the operator to switch the device off and on.
constexpr Range kPowerOffFamilies[] = {
    {26, 26},   {29, 30},   {37, 37},   {42, 42},   {53, 55},   {63, 64},   {67, 85},
    {88, 91},   {93, 95},   {97, 97},   {99, 102},  {109, 109}, {111, 113}, {117, 126},
    {128, 129}, {132, 137}, {140, 140}, {143, 143}, {146, 153}, {157, 158},
    {kType199Direct, kType199Direct},
};

struct Hint {
    std::array<uint16_t, 5> types;
    const char* text;
};
constexpr Hint kServiceHints[] = {
    {{2, 45}, "Enter service mode and run service functions  11, 12, 13, 15  in this order"},
    {{4, 44, 110}, "Enter service mode and run service function 244"},
    {{51}, "Power off and next power on the device"},
    {{53, 54, 55, 95, 129}, "Enter service mode and run service function 09"},
};

void Line(Context& ctx, const std::string& text) { ctx.ui().status().add(text); }
// Writes through the panel's status call with kAttrResult unless another attribute is given, as
// the ERROR result in SecondSpeedChange does with kAttrError.
void Result(Context& ctx, const std::string& text, uint8_t attr = kAttrResult) {
    ctx.ui().status().status(text, 0, attr);
}

// Always opens without parity ('N'). A false return means the port did not open, and every caller
// then gives up its procedure.
bool Open(Context& ctx, uint32_t baud) { return ctx.rs.RSinit(DivisorOf(baud), 'N'); }

// The word goes low byte first, so 0xFFB2 appends B2 then FF.
Bytes WithWord(Bytes b, uint16_t word) {
    b.push_back(static_cast<uint8_t>(word & 0xFF));
    b.push_back(static_cast<uint8_t>(word >> 8));
    return b;
}

// Every table in this file is keyed by this effective code, not by the raw device type of the
// session.
uint16_t SessionType(const Context& ctx) { return EffectiveCode(ctx, ctx.session.deviceType); }

// One standard attempt: open at the entry rate, drain, send (unless power-cycle mode), reopen at
// the wait rate, wait for "?".
bool StandardTry(Context& ctx, const Row& row, uint32_t entryBaud, uint32_t waitBaud,
                 const Bytes& entry, uint16_t word, bool send) {
    if (!Open(ctx, entryBaud)) return false;
    ctx.rs.RSclear(100);
    if (ctx.link.aborted) return false;
    if (send) {
        // The word is recorded only when it is really sent, because SecondSpeedChange compares the
        // recorded word with the type's speed word.
        ctx.session.entryWord = word;
        if (row.flags & kWakeup) SendWakeup(ctx);
        if (ctx.link.aborted) return false;
        const Bytes out = WithWord(entry, word);
        LinkSend(ctx, out, row.splitDelay);
        if (row.drainAfter) ctx.rs.RSclear(row.drainAfter);
    }
    // The port is reopened only when the wait rate differs from the entry rate, followed by a
    // shorter 50 drain. When the rates are equal, the reply is read on the port opened for the
    // entry.
    if (waitBaud != entryBaud) {
        if (!Open(ctx, waitBaud)) return false;
        ctx.rs.RSclear(50);
    }
    if (ctx.link.aborted) return false;
    // In power-cycle mode a timeout of 0 is passed, which WaitForReady turns into a wait without
    // limit unless the session is unattended.
    return WaitForReady(ctx, ctx.session.powerCycleMode ? 0 : row.timeoutMs);
}

// For example, in the type 5 row (entry 19200, power-cycle wait 9600), a normal run enters and
// waits at 19200. In power-cycle mode it listens at 19200 and then reopens at 9600 without
// sending, since that row lacks kSendInPowerCycle. In the type 1 row, power-cycle mode both opens
// and waits at 9600.
bool RunStandard(Context& ctx, const Row& row, uint16_t type) {
    const bool pc = ctx.session.powerCycleMode;
    const uint32_t entry = pc && row.pcEntryBaud ? row.pcEntryBaud : row.entryBaud;
    uint32_t wait = row.waitBaud ? row.waitBaud : entry;
    if (pc) wait = row.pcWaitBaud ? row.pcWaitBaud : (row.waitBaud ? row.waitBaud : entry);
    const bool send = !pc || (row.flags & kSendInPowerCycle);
    // When nothing is sent there is a single listening try, however many entry strings the type
    // has.
    if (!send) return StandardTry(ctx, row, entry, wait, {}, row.entryWord, false);
    for (const std::string& key : EntryKeys(row, type)) {
        if (StandardTry(ctx, row, entry, wait, AccessBytes(ctx.settings, key), row.entryWord, true))
            return true;
        // An abort ends the list at once; a plain failure goes on to the next entry string.
        if (ctx.link.aborted) return false;
    }
    return false;
}

bool RunListen(Context& ctx, const Row& row) {
    const bool pc = ctx.session.powerCycleMode;
    const uint32_t baud = pc && row.pcEntryBaud ? row.pcEntryBaud : row.entryBaud;
    if (!Open(ctx, baud)) return false;
    ctx.rs.RSclear(100);
    if (ctx.link.aborted) return false;
    return WaitForReady(ctx, pc ? 0 : row.timeoutMs);
}

bool RunRateHalving(Context& ctx, const Row& row) {
    const Bytes& entry = AccessBytes(ctx.settings, access::Entry(row.key));
    if (ctx.session.powerCycleMode)
        return StandardTry(ctx, row, row.entryBaud, row.waitBaud, {}, row.entryWord, false);
    // The rates tried are 19200, 9600, 4800, 2400 and 1200, because halving 1200 gives 600 and
    // ends the loop. Every try waits at the fixed rate of 28800, and RSdone closes the port before
    // the next Open.
    for (uint32_t baud = row.entryBaud; baud >= 1200; baud /= 2) {
        if (StandardTry(ctx, row, baud, row.waitBaud, entry, row.entryWord, true)) return true;
        if (ctx.link.aborted) return false;
        ctx.rs.RSdone();
    }
    return false;
}

bool RunChallenge(Context& ctx, const Row& row) {
    const bool pc = ctx.session.powerCycleMode;
    // In power-cycle mode nothing is exchanged: the port opens at the power-cycle wait rate and
    // waits for '?' without a limit.
    if (pc) {
        if (!Open(ctx, row.pcWaitBaud)) return false;
        ctx.rs.RSclear(100);
        return !ctx.link.aborted && WaitForReady(ctx, 0);
    }
    if (!Open(ctx, row.entryBaud)) return false;
    ctx.rs.RSclear(100);
    if (ctx.link.aborted) return false;
    LinkSend(ctx, AccessBytes(ctx.settings, access::kChallengeRequest));
    const Bytes& expected = AccessBytes(ctx.settings, access::kChallengeReply);
    std::deque<uint8_t> window;
    bool matched = false;
    // The countdown is set once before the loop, so the whole challenge reply must arrive within
    // it rather than each byte separately.
    ctx.link.countdown = 1200;
    uint8_t b = 0;
    while (!matched && WaitByte(ctx, b)) {
        window.push_back(b);
        // The deque keeps only the last bytes, as many as the expected reply holds, so the reply
        // is found even after leading noise.
        if (window.size() > expected.size()) window.pop_front();
        matched = window.size() == expected.size() &&
                  std::equal(window.begin(), window.end(), expected.begin());
    }
    if (!matched) return false;
    Bytes out = WithWord(AccessBytes(ctx.settings, access::kChallengeFixed), row.entryWord);
    // The check byte runs over the built bytes from the last down to the second.
    uint8_t check = 89;
    for (size_t i = out.size() - 1; i >= 1; --i) {
        check = static_cast<uint8_t>((check << 1) | (check >> 7));
        check = static_cast<uint8_t>(check + 13 + out[i]);
    }
    out.push_back(check);
    ctx.session.entryWord = row.entryWord;
    LinkSend(ctx, out);
    // The ready wait here always uses the row's timeout, because power-cycle mode already returned
    // above.
    return WaitForReady(ctx, row.timeoutMs);
}

bool RunRawCommand(Context& ctx, const Row& row) {
    const bool pc = ctx.session.powerCycleMode;
    if (!Open(ctx, row.entryBaud)) return false;
    ctx.rs.RSclear(100);
    if (ctx.link.aborted) return false;
    // Power-cycle mode skips only the command; the port is still reopened at the wait rate before
    // listening.
    if (!pc) {
        const Bytes& command = AccessBytes(ctx.settings, access::Entry(row.key));
        LinkSend(ctx, command);
    }
    if (!Open(ctx, row.waitBaud)) return false;
    ctx.rs.RSclear(50);
    return !ctx.link.aborted && WaitForReady(ctx, pc ? 0 : row.timeoutMs);
}

bool RunModem(Context& ctx, const Row& row) {
    // In power-cycle mode it opens at 9600 and listens at 19200 without sending.
    if (ctx.session.powerCycleMode)
        return StandardTry(ctx, row, row.entryBaud, row.pcWaitBaud, {}, row.entryWord, false);
    if (!Open(ctx, row.entryBaud)) return false;
    ctx.rs.RSclear(100);
    const Bytes a{'a'};
    const Bytes ate0{'a', 't', 'e', '0', '\r'};
    // Sends "a", then "ate0" with a carriage return twice, with a 125 ms wait after each send and
    // an abort check before each one.
    for (const Bytes* b : {&a, &ate0, &ate0}) {
        if (ctx.link.aborted) return false;
        LinkSend(ctx, *b);
        WaitMs(ctx, 125);
    }
    // The drain drops the modem's answers to these commands before the wake-up and the entry
    // string go out.
    ctx.rs.RSclear(1);
    if (ctx.link.aborted) return false;
    ctx.session.entryWord = row.entryWord;
    SendWakeup(ctx);
    LinkSend(ctx, WithWord(AccessBytes(ctx.settings, access::Entry(row.key)), row.entryWord));
    return !ctx.link.aborted && WaitForReady(ctx, row.timeoutMs);
}

bool RunByteWise(Context& ctx, const Row& row) {
    const bool pc = ctx.session.powerCycleMode;
    if (!Open(ctx, row.entryBaud)) return false;
    ctx.rs.RSclear(100);
    if (!pc) {
        ctx.session.entryWord = row.entryWord;
        Bytes all = WithWord(AccessBytes(ctx.settings, access::Entry(row.key)), row.entryWord);
        // Each byte goes in its own send, with 10 ms between bytes and no pause after the last. An
        // abort stops the string part way.
        for (size_t i = 0; i < all.size() && !ctx.link.aborted; ++i) {
            LinkSend(ctx, Bytes{all[i]});
            if (i + 1 < all.size()) WaitMs(ctx, 10);
        }
    }
    // Only power-cycle mode reopens, at 9600; a normal run reads the reply at the entry rate of
    // 38400.
    if (pc) {
        if (!Open(ctx, row.pcWaitBaud)) return false;
        ctx.rs.RSclear(50);
    }
    return !ctx.link.aborted && WaitForReady(ctx, pc ? 0 : row.timeoutMs);
}

bool RunTypeByte(Context& ctx, const Row& row, uint16_t type) {
    Bytes entry = AccessBytes(ctx.settings, access::Entry(row.key));
    // Only the low 8 bits of the type are appended. For type 47 the byte 0x2F follows the entry
    // string, and StandardTry then appends the word as EC FF.
    entry.push_back(static_cast<uint8_t>(type));
    const bool pc = ctx.session.powerCycleMode;
    return StandardTry(ctx, row, row.entryBaud, pc ? row.pcWaitBaud : row.entryBaud, entry,
                       row.entryWord, !pc);
}

bool RunCode(Context& ctx, const Row& row) {
    if (!Open(ctx, row.entryBaud)) return false;
    ctx.rs.RSclear(100);
    if (ctx.link.aborted) return false;
    if (!ctx.session.powerCycleMode) {
        LinkSend(ctx, AccessBytes(ctx.settings, access::Entry(row.key)));
        Line(ctx, "sent");
    }
    bool any = false, ready = false;
    uint8_t last = 0, b = 0;
    const bool unlimited = ctx.session.powerCycleMode;
    // A countdown of 0 selects WaitByteNoLimit. In unattended power-cycle mode the settings' limit
    // is used instead, and if that limit is itself 0 the wait stays unlimited.
    ctx.link.countdown = unlimited ? (ctx.session.unattended ? ctx.settings.unattendedLimitMs : 0)
                                   : row.timeoutMs;
    while (!ready && (ctx.link.countdown == 0 ? WaitByteNoLimit(ctx, b) : WaitByte(ctx, b))) {
        any = true;
        last = b;
        ready = b == '?';
    }
    // The value of the last byte received is shown in decimal, so a '?' shows as 63.
    if (any) Line(ctx, "recd = " + std::to_string(last) + " =");
    return ready;
}

bool RunRotating(Context& ctx, const Row& row, uint16_t type) {
    struct Rate {
        uint32_t baud;
        uint16_t word254, word255;
    };
    // Each rate carries one entry word per type. Type 254 uses the first word and type 255 the
    // second.
    static constexpr Rate kRates[3] = {
        {4800, 0xFF64, 0xFFB2}, {9600, 0xFFB2, 0xFFD9}, {19200, 0xFFD9, 0xFFEC}};
    const bool is255 = type == 255;
    if (ctx.session.powerCycleMode) {
        const uint32_t baud = is255 ? 9600 : 19200;
        // No bytes are sent, so word 0 is never recorded: type 254 listens at 19200 and type 255
        // at 9600.
        return StandardTry(ctx, row, baud, baud, {}, 0, false);
    }
    const Bytes& entry = AccessBytes(ctx.settings, access::Entry(std::to_string(type)));
    size_t index = is255 ? 1 : 0;
    // Six tries cover the three rates twice. For example, type 255 starts at index 1 and tries
    // 9600/0xFFD9, 19200/0xFFEC and 4800/0xFFB2, then repeats them. Entry and wait rates are the
    // same on every try.
    for (int attempt = 0; attempt < 6; ++attempt, index = (index + 1) % 3) {
        const Rate& r = kRates[index];
        const uint16_t word = is255 ? r.word255 : r.word254;
        if (StandardTry(ctx, row, r.baud, r.baud, entry, word, true)) return true;
        if (ctx.link.aborted) return false;
    }
    return false;
}

bool RunEntry(Context& ctx, const Row& row, uint16_t type) {
    switch (row.proc) {
        case Proc::Standard: return RunStandard(ctx, row, type);
        case Proc::Listen: return RunListen(ctx, row);
        case Proc::RateHalving: return RunRateHalving(ctx, row);
        case Proc::Challenge: return RunChallenge(ctx, row);
        case Proc::RawCommand: return RunRawCommand(ctx, row);
        case Proc::Modem: return RunModem(ctx, row);
        case Proc::ByteWise: return RunByteWise(ctx, row);
        case Proc::TypeByte: return RunTypeByte(ctx, row, type);
        case Proc::Code: return RunCode(ctx, row);
        case Proc::Cycling0:
            return EnterWithBaudCycling(ctx, AccessBytes(ctx.settings, access::Entry(row.key)), 0);
        case Proc::Cycling1:
            return EnterWithBaudCycling(ctx, AccessBytes(ctx.settings, access::Entry(row.key)), 1);
        case Proc::Rotating: return RunRotating(ctx, row, type);
    }
    return false;
}

}  // namespace

// The divisor is 115200 divided by the rate, truncated: 4800 gives 24, 6400 gives 18 and 28800
// gives 4. A rate of 0 gives divisor 1, that is 115200.
uint16_t DivisorOf(uint32_t baud) { return static_cast<uint16_t>(baud ? 115200 / baud : 1); }

bool EntrySupported(uint16_t type) { return RowOf(type) != nullptr; }

void ShowEntryPrompt(Context& ctx) {
    const uint16_t t = SessionType(ctx);
    // Power-cycle mode shows at most one line. A restart shows "Restarting", an expander bus shows
    // nothing, and other cold starts show a power-off prompt or a wait prompt depending on the
    // family.
    if (ctx.session.powerCycleMode) {
        if (!ctx.session.coldStart) {
            Line(ctx, "Restarting");
        } else if (IsExpanderType(t)) {
            // The expander bus needs no prompt.
        } else if (InRanges(kPowerOffFamilies, t)) {
            Line(ctx, "Power off and next power on the device");
        } else {
            Line(ctx, "Waiting for ISP mode");
        }
        return;
    }
    // Every hint whose list holds the type is shown, before the final start line.
    for (const Hint& h : kServiceHints) {
        if (Contains(h.types, t)) Line(ctx, h.text);
    }
    Line(ctx, t == 100 ? "CELLIX-LANIX checking" : "Starting ISP mode");
}

// Eight 0xFF bytes, with 200 passed as LinkSend's pause argument, the same slot StandardTry fills
// from the row's splitDelay.
void SendWakeup(Context& ctx) { LinkSend(ctx, Bytes(8, 0xFF), 200); }

bool WaitForReady(Context& ctx, uint32_t timeoutMs) {
    uint8_t b = 0;
    // A timeout of 0 means no limit, unless the session is unattended; then the settings' limit
    // applies. Bytes other than '?' are read and dropped.
    if (timeoutMs == 0 && ctx.session.unattended) timeoutMs = ctx.settings.unattendedLimitMs;
    if (timeoutMs == 0) {
        ctx.link.countdown = 0;
        while (WaitByteNoLimit(ctx, b)) {
            if (b == '?') return true;
        }
        return false;
    }
    ctx.link.countdown = timeoutMs;
    while (WaitByte(ctx, b)) {
        if (b == '?') return true;
    }
    return false;
}

// In mode 0 each try sends the entry string plus the try's word and waits 1200 ms at the same
// rate. Mode 1 sends the mode byte in place of the word, with a pause of 20 x modeByte: 0, 60 or
// 240. When the mode byte is not 0, the port is drained and reopened at 19200 before the wait.
bool EnterWithBaudCycling(Context& ctx, const Bytes& entry, int mode) {
    struct Try {
        uint32_t baud;
        uint16_t word;
        uint8_t modeByte;
    };
    static constexpr Try kTries[6] = {{19200, 0x9832, 0}, {9600, 0x3066, 3}, {4800, 0x9832, 3},
                                      {19200, 0x9832, 0}, {9600, 0x3066, 12}, {4800, 0x9832, 12}};
    if (ctx.session.powerCycleMode) {
        if (!Open(ctx, 19200)) return false;
        ctx.rs.RSclear(60);
        return !ctx.link.aborted && WaitForReady(ctx, 0);
    }
    for (const Try& t : kTries) {
        if (ctx.link.aborted) return false;
        if (!Open(ctx, t.baud)) return false;
        ctx.rs.RSclear(60);
        SendWakeup(ctx);
        if (ctx.link.aborted) return false;
        uint32_t wait = 1200;
        if (mode == 0) {
            ctx.session.entryWord = t.word;
            LinkSend(ctx, WithWord(entry, t.word));
        } else {
            Bytes out = entry;
            out.push_back(t.modeByte);
            LinkSend(ctx, out, static_cast<uint16_t>(20 * t.modeByte));
            if (t.modeByte != 0) {
                ctx.rs.RSclear(60);
                if (!Open(ctx, 19200)) return false;
            }
            // The ready wait in mode 1 grows with the mode byte: 0 gives 500 ms, 3 gives 950 ms
            // and 12 gives 2300 ms.
            wait = 500 + 150u * t.modeByte;
        }
        if (WaitForReady(ctx, wait)) return true;
    }
    return false;
}

ReadyReply ReadyReplyOf(ChipKind kind) {
    const ChipRow* row = ChipRowOf(kind);
    const ReadyGroup group = row ? row->group : ReadyGroup::Other;
    // Kind 26 announces itself with "SP-Ready" anywhere in the last nine characters.
    return {ReadyReplyText(group), group == ReadyGroup::S};
}

// Runs after the entry procedure has seen '?'. For the listed types in power-cycle mode it reports
// success without sending or reading anything, and it shows no result line then.
bool ReadyStage(Context& ctx) {
    const uint16_t t = SessionType(ctx);
    static constexpr Range kNoReadyInPowerCycle[] = {{193, 207}, {43, 43},  {87, 87},
                                                     {96, 96},   {98, 98},  {130, 130},
                                                     {kType199Direct, kType199Direct}, {199, 199}};
    if (ctx.session.powerCycleMode && InRanges(kNoReadyInPowerCycle, t)) return true;
    static constexpr Range kNoStartText[] = {{43, 43}, {87, 87}, {96, 96}, {98, 98}, {116, 116},
                                             {130, 130}};
    if (!InRanges(kNoStartText, t)) {
        const std::string start = "Start ISP mode\r\n";
        LinkSend(ctx, Bytes(start.begin(), start.end()));
    }
    // A kind without a chip row falls back to the Other group's reply.
    const ReadyReply reply = ReadyReplyOf(ctx.loader.chipKind);
    std::string window;
    // One 1400 ms countdown covers the whole reply, and the window keeps the last nine characters.
    // An exact comparison needs those nine to equal the text, whereas group S looks for its text
    // anywhere in the window.
    ctx.link.countdown = 1400;
    uint8_t b = 0;
    bool ready = false;
    while (!ready && WaitByte(ctx, b)) {
        window.push_back(static_cast<char>(b));
        if (window.size() > 9) window.erase(window.begin());
        ready = reply.anywhere ? window.find(reply.text) != std::string::npos : window == reply.text;
    }
    if (!ready) return false;
    static constexpr Range kCardTypes[] = {{14, 16}, {20, 20}};
    // Outside power-cycle mode, types 14 to 16 and 20 show the link's target address with the
    // result, for example "ok #3" for address 3.
    if (!ctx.session.powerCycleMode && InRanges(kCardTypes, t)) {
        Result(ctx, "ok #" + std::to_string(ctx.link.targetAddress));
    } else {
        Result(ctx, "ok");
    }
    return true;
}

// An unknown type gives Unsupported without touching the port. An entry failure, an abort or a
// missing ready reply all give NotReady.
EntryResult EnterIspMode(Context& ctx) {
    const uint16_t type = SessionType(ctx);
    const Row* row = RowOf(type);
    if (row == nullptr) return EntryResult::Unsupported;
    if (!RunEntry(ctx, *row, type)) return EntryResult::NotReady;
    if (ctx.link.aborted) return EntryResult::NotReady;
    return ReadyStage(ctx) ? EntryResult::Ready : EntryResult::NotReady;
}

bool SpeedChange(Context& ctx) {
    // With optSlow set, the line stays at the entry rate and the call succeeds without sending
    // anything.
    if (ctx.link.optSlow) return true;
    const uint16_t t = SessionType(ctx);
    for (const SpeedRow& r : SpeedRows()) {
        if (!Contains(r.types, t)) continue;
        Line(ctx, r.line);
        // The device confirms the command at the old rate and then switches.
        ctx.link.countdown = 1200;
        SendFrame(ctx, Bytes(r.command.begin(), r.command.end()));
        uint8_t b = 0;
        bool ok = false;
        while (!ok && WaitByte(ctx, b)) ok = b == '+';
        if (ctx.link.aborted) return false;
        // The port is reopened at the row's rate and drained for 200 before the result is shown.
        // Only the first matching row is used, and a type with no row leaves the rate as it is.
        if (!Open(ctx, r.baud)) return false;
        ctx.rs.RSclear(200);
        Result(ctx, "ok");
        return !ctx.link.aborted;
    }
    return true;
}

bool SecondSpeedChange(Context& ctx) {
    const uint16_t t = SessionType(ctx);
    // Skipped with success when optSlow is set, for type 79, and when the module version string
    // sorts below "106"; the version check is a string comparison, not a numeric one.
    if (ctx.link.optSlow || t == 79 || ctx.session.moduleVersion < std::string("106")) return true;
    for (const SpeedWordRow& r : SpeedWordRows()) {
        if (!Contains(r.types, t)) continue;
        // If the entry procedure already recorded this same word, the call returns true without
        // sending anything.
        if (r.word == ctx.session.entryWord) return true;
        Line(ctx, "Increase RS speed");
        const Bytes command{0x3A, static_cast<uint8_t>(r.word & 0xFF),
                            static_cast<uint8_t>(r.word >> 8)};
        // Up to four attempts, 1200 ms apart after each one without a '+'. From the third attempt
        // on the command goes at the new rate, because the port is reopened there before the third
        // send. After four failures ERROR is shown and the call fails.
        for (int attempt = 1; attempt <= 4; ++attempt) {
            if (ctx.link.aborted) return false;
            if (attempt == 3 && !Open(ctx, r.baud)) return false;
            SendFrame(ctx, command);
            ctx.link.countdown = 1200;
            uint8_t b = 0;
            bool plus = false;
            while (!plus && WaitByte(ctx, b)) plus = b == '+';
            if (plus) {
                // A '+' answer is followed by a reopen at the new rate even when the port was
                // already reopened there for the third attempt.
                if (!Open(ctx, r.baud)) return false;
                ctx.rs.RSclear(200);
                Result(ctx, "ok");
                return !ctx.link.aborted;
            }
            if (ctx.link.aborted) return false;
            WaitMs(ctx, 1200);
        }
        Result(ctx, "ERROR", kAttrError);
        return false;
    }
    return true;
}

}  // namespace isp
