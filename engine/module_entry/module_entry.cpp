// The shared module entries: receiver cards, start texts, the fixed word and the two handshakes.
#include "engine/module_entry/module_entry.h"

#include <algorithm>
#include <string>

#include "families/type_sets.h"
#include "link/link.h"

namespace isp {
namespace {

constexpr uint8_t kReady = '?';
// A standard wait arms the countdown this much above the time it waits (it ends below 200).
constexpr uint32_t kWaitFloor = 200;

bool Stopped(const LinkContext& ctx) { return ctx.link.aborted || ctx.link.stoppedByOperator; }

// A wait "without limit": none in attended runs (Stop ends it), the unattended limit otherwise.
uint32_t NoLimitMs(const LinkContext& ctx) {
    return ctx.session.unattended ? ctx.settings.unattendedLimitMs : 0;
}

// Eight 0xFF bytes, the last one after a 200 ms pause.
void SendWakeup(LinkContext& ctx) { LinkSend(ctx, Bytes(8, 0xFF), 200); }

// Receives until "?" or Aborted; a limit of 0 is the no-limit wait. A limit that runs out sets
// Aborted (the session's time-out).
bool WaitForQuestion(LinkContext& ctx, uint32_t limitMs) {
    ctx.link.countdown = limitMs == 0 ? NoLimitMs(ctx) : limitMs;
    uint8_t b = 0;
    while (WaitByteNoLimit(ctx, b)) {
        if (b == kReady) return true;
    }
    return false;
}

// The closing wait of every entry: the port at its final divisor with no parity (unless kept),
// its input cleared, then "?" within 1200 ms or without limit.
bool ClosingWait(LinkContext& ctx, uint16_t divisor, bool keepPort, bool noLimit) {
    if (!keepPort && !ctx.rs.RSinit(divisor, 'N')) return false;
    ctx.rs.RSclear(0);
    if (ctx.link.aborted) return false;
    return WaitForQuestion(ctx, noLimit ? 0 : 1200);
}

// ---- Receiver cards ----------------------------------------------------------------------------

constexpr uint16_t kSearchCards = 255;
constexpr uint16_t kLastCard = 15;
constexpr uint16_t kCardDivisor = 24;  // 4800 bd, even parity
constexpr uint32_t kFixedCardLimitMs = 30000;
constexpr uint32_t kFirstByteSilenceMs = 600;
constexpr uint32_t kNextByteSilenceMs = 150;
constexpr size_t kAnswerCap = 255;

enum class Answer { Match, Other, Silent };

bool IsReply(const Bytes& buf, uint8_t card, const Bytes& reply) {
    if (buf.size() != reply.size() + 1 || buf[0] != card) return false;
    return std::equal(reply.begin(), reply.end(), buf.begin() + 1);
}

// Collects what a card says: leading bytes above 15 are dropped, and every byte restarts the
// silence timer (600 ms before the first kept byte, 150 ms after). Ends early on the card's
// reply, on a full buffer, or when the procedure's time is up (deadline reached).
Answer CollectAnswer(LinkContext& ctx, uint8_t card, const CardEntry& e, Bytes& buf,
                     const auto& timeUp) {
    buf.clear();
    ctx.link.countdown = kFirstByteSilenceMs + kWaitFloor;
    uint8_t b = 0;
    while (WaitByte(ctx, b)) {
        if (buf.empty() && b > kLastCard) {
            ctx.link.countdown = kFirstByteSilenceMs + kWaitFloor;
        } else {
            buf.push_back(b);
            if (IsReply(buf, card, e.reply) || (!e.altReply.empty() && IsReply(buf, card, e.altReply)))
                return Answer::Match;
            if (buf.size() >= kAnswerCap) return Answer::Other;
            ctx.link.countdown = kNextByteSilenceMs + kWaitFloor;
        }
        if (timeUp()) break;
    }
    return buf.empty() ? Answer::Silent : Answer::Other;
}

// Asks at the card address, or searches 0..15; true with the answering card in `found`.
bool FindCard(LinkContext& ctx, const CardEntry& e, uint8_t& found) {
    const uint16_t address = ctx.link.targetAddress;
    const bool searching = address == kSearchCards;
    const bool hasAlt = !e.altCommand.empty();
    // A fixed address is asked for 30 s at most; a search is bounded by the addresses, and in
    // unattended runs (where Stop is off) also by the unattended limit.
    const uint32_t limitMs = searching ? NoLimitMs(ctx) : kFixedCardLimitMs;
    const uint32_t start = ctx.loop().nowMs();
    auto timeUp = [&] { return limitMs != 0 && ctx.loop().nowMs() - start >= limitMs; };

    uint16_t n = address;     // 255: before 0
    bool roundStart = true;   // searching: move on at the start of a round
    bool awaiting = false;    // a command went out and has not been answered
    int askedHere = 0;        // texts sent at n
    bool altNext = hasAlt;    // the next sending uses the alternative command
    int shown = -1;
    Bytes buf;
    while (!Stopped(ctx) && !timeUp()) {
        if (searching && roundStart) {
            if (n == kSearchCards || askedHere >= 2 || !hasAlt) {
                n = static_cast<uint8_t>(n + 1);  // 255 wraps to 0
                askedHere = 0;
                altNext = hasAlt;
            }
            roundStart = false;
        }
        if (n > kLastCard) break;  // the search passed 15
        const auto card = static_cast<uint8_t>(n);
        if (searching && shown != card) {
            ctx.ui().status().status("#" + std::to_string(card), 0, kAttrPlain);
            shown = card;
        }
        const Answer a = CollectAnswer(ctx, card, e, buf, timeUp);
        if (a == Answer::Match) {
            found = card;
            return true;
        }
        if (Stopped(ctx) || timeUp()) break;
        if (a == Answer::Other) {
            LinkSend(ctx, Bytes{buf[0], '!'});
        } else if (awaiting) {
            roundStart = true;
            awaiting = false;
        } else {
            const Bytes& text = altNext ? e.altCommand : e.command;
            Bytes ask(text.size() + 1, card);
            std::copy(text.begin(), text.end(), ask.begin() + 1);
            LinkSend(ctx, ask);
            awaiting = true;
            ++askedHere;
            if (hasAlt) altNext = !altNext;
        }
    }
    return false;
}

// ---- Handshakes --------------------------------------------------------------------------------

constexpr uint32_t kHandshakeCipherStart = 0x3F3F3F3F;
constexpr size_t kHandshakeLength = 8;

// Receives until the last `count` bytes are all "?"; a first wait of 0 has no limit.
bool WaitForQuestions(LinkContext& ctx, size_t count, uint32_t limitMs) {
    ctx.link.countdown = limitMs == 0 ? NoLimitMs(ctx) : limitMs;
    size_t run = 0;
    uint8_t b = 0;
    while (run < count && WaitByteNoLimit(ctx, b)) run = b == kReady ? run + 1 : 0;
    return run == count;
}

// The challenge exchange: the challenge from the session value goes enciphered from the fixed
// start state; the device's 8-byte reply gives the new session value (bytes 5..8, low byte
// first), under which the eight "?" go back.
bool ExchangeChallenge(LinkContext& ctx) {
    const uint32_t sv = ctx.link.sessionValue;
    const Bytes challenge{static_cast<uint8_t>(ctx.loop().nowMs() & 0xFF),
                          static_cast<uint8_t>(sv),
                          static_cast<uint8_t>(sv >> 8),
                          static_cast<uint8_t>(sv >> 16),
                          kReady, kReady, kReady, kReady};
    ctx.link.sessionValue = kHandshakeCipherStart;
    ctx.link.cipherOn = true;
    SendFrame(ctx, challenge);

    ctx.link.countdown = 1200;
    Bytes reply;
    uint8_t b = 0;
    while (reply.size() < kHandshakeLength && WaitByteNoLimit(ctx, b)) reply.push_back(b);
    if (reply.size() < kHandshakeLength) return false;
    ctx.link.sessionValue = uint32_t{reply[4]} | uint32_t{reply[5]} << 8 | uint32_t{reply[6]} << 16 |
                            uint32_t{reply[7]} << 24;
    SendFrame(ctx, Bytes(kHandshakeLength, kReady));
    return !ctx.link.aborted;
}

bool RunHandshake(LinkContext& ctx, const Handshake& h, bool fixed) {
    if (h.skipHandshake) {
        if (!h.keepPort && !ctx.rs.RSinit(h.divisorPowerCycle, 'N')) return false;
    } else {
        if (!h.keepPort && !ctx.rs.RSinit(h.divisorNormal, 'N')) return false;
        if (!WaitForQuestions(ctx, fixed ? 1 : kHandshakeLength, h.firstWaitMs)) return false;
        ctx.rs.RSclear(static_cast<uint16_t>(ctx.p.random.range(50, 99)));
        if (ctx.link.aborted) return false;
        if (fixed) {
            ctx.link.cipherOn = false;
            Bytes counting(16);
            for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
            SendFrame(ctx, counting);
        } else if (!ExchangeChallenge(ctx)) {
            return false;
        }
    }
    return ClosingWait(ctx, 0, true, h.waitForever);
}

}  // namespace

bool EnterIspCard(LinkContext& ctx, const CardEntry& e) {
    const bool powerCycle = ctx.session.powerCycleMode;
    if (!powerCycle) {
        if (!ctx.rs.RSinit(kCardDivisor, 'E')) return false;
        ctx.rs.RSclear(100);
        uint8_t card = 0;
        if (!FindCard(ctx, e, card)) {
            // No card answered: the session's next wait decides.
            ctx.link.countdown = 1200;
            return false;
        }
        ctx.link.targetAddress = card;
    }
    const bool ready =
        ClosingWait(ctx, powerCycle ? e.divisorPowerCycle : e.divisorNormal, false, powerCycle);
    // The caller tells a time-out from the countdown and a stop from StoppedByOperator.
    ctx.link.aborted = false;
    return ready;
}

bool EnterIspByStartText(LinkContext& ctx, const Bytes& startText, uint16_t divisorPowerCycle,
                         std::span<const StartTextAttempt> attempts) {
    if (ctx.session.powerCycleMode) {
        if (!ctx.rs.RSinit(divisorPowerCycle, 'N')) return false;
        const bool terminating = ctx.session.unattended && ctx.session.autoExit;
        return WaitForQuestion(ctx, terminating ? 5000 : 0);
    }
    for (const StartTextAttempt& a : attempts) {
        if (Stopped(ctx)) break;
        if (!ctx.rs.RSinit(a.divisor, a.parity)) break;
        ctx.rs.RSclear(100);
        if (ctx.link.aborted) return false;
        ctx.session.entryWord = a.word;
        SendWakeup(ctx);
        if (kWakeupPauseTypes.has(ctx.session.deviceType)) {
            ctx.link.countdown = 125 + kWaitFloor;
            WaitMs(ctx, 125);
        }
        if (ctx.link.aborted) return false;
        // This family's word goes high byte first.
        Bytes text = startText;
        text.push_back(static_cast<uint8_t>(a.word >> 8));
        text.push_back(static_cast<uint8_t>(a.word & 0xFF));
        LinkSend(ctx, text, 200);
        if (ctx.link.aborted) return false;
        if (a.parity != 'N') {
            ctx.rs.RSclear(60);
            ctx.rs.RSdone();
            ctx.rs.RSclear(60);
            if (ctx.link.aborted || !ctx.rs.RSinit(a.divisor, 'N')) return false;
        }
        ctx.link.countdown = 1800;
        uint8_t b = 0;
        while (WaitByte(ctx, b)) {
            if (b == kReady) return true;
        }
    }
    ctx.link.aborted = true;
    return false;
}

bool EnterIspFixedWord(LinkContext& ctx, const Bytes& startText) {
    constexpr uint16_t kWord = 0xFFF3;
    constexpr uint16_t kDivisor = 2, kDivisorPowerCycle = 6;
    const bool powerCycle = ctx.session.powerCycleMode;
    if (!powerCycle) {
        ctx.session.entryWord = kWord;
        if (!ctx.rs.RSinit(kDivisor, 'N')) return false;
        ctx.rs.RSclear(100);
        if (ctx.link.aborted) return false;
        SendWakeup(ctx);
        if (ctx.link.aborted) return false;
        Bytes text = startText;
        text.push_back(static_cast<uint8_t>(kWord & 0xFF));
        text.push_back(static_cast<uint8_t>(kWord >> 8));
        LinkSend(ctx, text);
    }
    return ClosingWait(ctx, powerCycle ? kDivisorPowerCycle : kDivisor, false, powerCycle);
}

bool IspHandshake(LinkContext& ctx, const Handshake& h) { return RunHandshake(ctx, h, false); }

bool IspHandshakeFixed(LinkContext& ctx, const Handshake& h) { return RunHandshake(ctx, h, true); }

}  // namespace isp
