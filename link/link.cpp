/*
 * Sends commands and collects reply bytes for every link family through one table of per-family
 * behaviour, chosen again on each call from the session's device type. SendFrame hands a payload
 * to the family's sender. That sender either builds USB reports itself or cuts a checked frame and
 * passes each piece to LinkSend, which applies the family's envelope before the serial port writes
 * it. LinkRead takes bytes from the HID reply buffer, or decodes one serial byte into the receive
 * ring. Waits run through Tick, which pumps the event loop and charges elapsed time to the shared
 * countdown. A countdown reaching zero, a lost port or a removed USB device sets aborted, which
 * ends every wait.
 */
#include "link/link.h"

#include <cstdio>

#include "families/link_families.h"
#include "families/type_sets.h"
#include "link/effective_code.h"
#include "link/frames.h"
#include "link/hid_link.h"

namespace isp {
namespace {

using frames::Bytes;

// Marks a wait in progress for the keep-alive timer, restoring the previous state on exit.
class ReplyWait {
public:
    explicit ReplyWait(LinkState& s) : s_(s), saved_(s.replyWaitInProgress) { s.replyWaitInProgress = true; }
    // Restoring the saved value instead of clearing it keeps the flag set while an outer wait
    // still runs around a nested one.
    ~ReplyWait() { s_.replyWaitInProgress = saved_; }
    ReplyWait(const ReplyWait&) = delete;
    ReplyWait& operator=(const ReplyWait&) = delete;

private:
    LinkState& s_;
    bool saved_;
};

void InternalError(LinkContext& ctx, const char* what) {
    ctx.ui().status().add(std::string("INTERNAL ERROR: ") + what);
}

void HidWriteError(LinkContext& ctx, const std::string& text, uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", code);
    ctx.ui().status().add("WRITE ERROR: " + text + " (" + hex + ")");
}

// ---- family rows ------------------------------------------------------------------------------

// Envelopes of LinkSend; false = nothing to send.
bool NoEnvelope(LinkContext&, const Bytes& in, Bytes& out) {
    out = in;
    return true;
}
bool AsciiHexEnvelope(LinkContext&, const Bytes& in, Bytes& out) {
    out = frames::AsciiHexRequest(in);
    return true;
}
bool AddressedEnvelope(LinkContext& ctx, const Bytes& in, Bytes& out) {
    // The decoder's accumulated bytes are cleared before every addressed send, so a new reply is
    // never joined to the remains of an earlier one.
    ctx.link.addrAcc.clear();
    ctx.link.addrRxCount = 0;
    if (!frames::AddressedFrame(ctx.link.targetAddress, in, out)) {
        InternalError(ctx, "addressed payload longer than 254 bytes");
        return false;
    }
    return true;
}
bool WrappedEnvelope(LinkContext& ctx, const Bytes& in, Bytes& out) {
    out = frames::WrappedFrame(LinkRowOf(ctx.session.deviceType).wrapAddress, in);
    return true;
}

// SendFrame per family.
void SendCheckedSerial(LinkContext& ctx, const Bytes& payload) {
    std::function<uint8_t(uint8_t)> cipher;
    // An empty function leaves the bytes unciphered. With the cipher on, each byte advances
    // sessionValue, so bytes must be enciphered exactly once and in frame order.
    if (ctx.link.cipherOn) cipher = [&ctx](uint8_t b) { return LinkCipher(ctx, b); };
    // Each piece passes through LinkSend, so the AsciiHex and Wrapped envelopes wrap every piece
    // separately.
    for (const Bytes& piece : frames::CheckedFramePieces(payload, cipher)) LinkSend(ctx, piece, 0);
}
void SendAddressed(LinkContext& ctx, const Bytes& payload) { LinkSend(ctx, payload, 0); }

void SendHidFramed(LinkContext& ctx, const Bytes& payload) {
    LinkState& s = ctx.link;
    // Unread reply bytes of the previous exchange are discarded before a new command goes out.
    s.hidRxAvail = 0;
    if (s.currentHid == 0) return;
    Bytes envelope;
    if (s.framedMode) {
        Bytes prefix;
        const int16_t first = LinkRowOf(ctx.session.deviceType).framedPrefix;
        if (first >= 0) prefix.push_back(static_cast<uint8_t>(first));
        // With an unlimited split point the frame is never cut, so its only piece is the whole
        // frame with the prefix.
        envelope = frames::CheckedFramePieces(payload, nullptr, SIZE_MAX, prefix).front();
    } else {
        envelope = payload;
    }
    auto reports = frames::HidFramedReports(envelope, s.resetPending);
    if (reports.empty()) {
        InternalError(ctx, "USB frame longer than 1022 bytes");
        return;
    }
    // Cleared only after the reports are built, so the FF FF count goes out in exactly one
    // command.
    s.resetPending = false;
    for (const Bytes& r : reports) {
        std::string err;
        uint32_t code = 0;
        if (!ctx.p.hid.write(s.currentHid, r, err, code)) HidWriteError(ctx, err, code);
    }
}

void SendHidPlain(LinkContext& ctx, const Bytes& payload) {
    LinkState& s = ctx.link;
    s.hidRxAvail = 0;
    if (s.currentHid == 0) return;
    Bytes report = frames::HidPlainReport(payload, s.currentHidInfo.outputReportLength);
    if (report.empty()) {
        HidWriteError(ctx, "command longer than the output report", 0x6F);
        return;
    }
    std::string err;
    uint32_t code = 0;
    if (!ctx.p.hid.write(s.currentHid, report, err, code)) HidWriteError(ctx, err, code);
}

// What the frame layer does for each link family.
struct FamilyBehaviour {
    LinkFamily family;
    bool hid;
    void (*sendFrame)(LinkContext&, const Bytes&);
    bool (*envelope)(LinkContext&, const Bytes&, Bytes&);  // LinkSend
    bool splitDelay;                                       // LinkSend honours a split delay
    void (*decode)(LinkState&, uint8_t);                   // received serial bytes
};

// In the order of LinkFamily.
constexpr FamilyBehaviour kFamilies[] = {
    {LinkFamily::HidFramed, true, SendHidFramed, NoEnvelope, true, frames::DecodeRaw},
    {LinkFamily::HidPlain, true, SendHidPlain, NoEnvelope, true, frames::DecodeRaw},
    {LinkFamily::AsciiHex, false, SendCheckedSerial, AsciiHexEnvelope, false, frames::DecodeAsciiHex},
    {LinkFamily::Addressed, false, SendAddressed, AddressedEnvelope, true, frames::DecodeAddressed},
    {LinkFamily::Wrapped, false, SendCheckedSerial, WrappedEnvelope, false, frames::DecodeRaw},
    {LinkFamily::Plain, false, SendCheckedSerial, NoEnvelope, true, frames::DecodeRaw},
};
// Row indexes this table by the enum value and the assert checks only the count, so a new row must
// sit at its enum position.
static_assert(std::size(kFamilies) == static_cast<size_t>(LinkFamily::Plain) + 1);

// The family of the session's type: the row of its effective code; a wrapped family is plain
// while the direct connection is ticked.
const FamilyBehaviour& Row(const LinkContext& ctx) {
    LinkFamily f = LinkRowOf(EffectiveCode(ctx, ctx.session.deviceType)).family;
    if (f == LinkFamily::Wrapped && ctx.link.optDirect) f = LinkFamily::Plain;
    return kFamilies[static_cast<size_t>(f)];
}

void EnsureAttached(LinkContext& ctx) {
    if (!ctx.link.attached) LinkAttach(ctx);
}

// Bytes wait that arrived since the previous tick, or that the caller is taking: do not block.
// A caller that only ticks (WaitMs) still blocks while old bytes sit unread, so time goes on even
// when a device keeps talking.
bool BytesToTake(LinkContext& ctx) {
    LinkState& s = ctx.link;
    // The ring fill wraps modulo its 1024 size: head 5 and tail 1020 give (5 + 1024 - 1020) % 1024
    // = 9 bytes.
    uint64_t queued = uint64_t((s.rxHead + s.rxRing.size() - s.rxTail) % s.rxRing.size()) + s.hidRxAvail +
                      ctx.rs.RSqueued();
    bool taking = s.rxTaken != s.rxTakenAtTick;
    bool fresh = queued != s.queuedAtTick;
    // The snapshots are taken on every call. Bytes that neither grow nor get taken therefore let
    // the next tick block again.
    s.rxTakenAtTick = s.rxTaken;
    s.queuedAtTick = queued;
    return queued > 0 && (taking || fresh);
}

// One tick: pump for at most maxBlock ms (not at all while bytes wait), charge the elapsed time.
void Tick(LinkContext& ctx, uint32_t maxBlock) {
    EnsureAttached(ctx);
    LinkState& s = ctx.link;
    {
        ReplyWait wait(s);
        // A zero maxBlock still blocks 1 ms, so only waiting bytes make the pump return at once.
        ctx.loop().pump(BytesToTake(ctx) ? 0 : (maxBlock == 0 ? 1 : maxBlock));
    }
    // Checked after pumping, so a port that died during the pump ends the wait through onLost
    // within this same tick.
    ctx.rs.RScheckLost();
    uint32_t now = ctx.loop().nowMs();
    uint32_t elapsed = now - s.lastTick;
    // Capping the charge at 100 ms keeps a long stall of the event loop from using up a whole wait
    // in one tick. The unsigned subtraction above also copes with the millisecond clock wrapping.
    if (elapsed > 100) elapsed = 100;
    if (elapsed > 0 && s.countdown != 0) {
        s.countdown = elapsed >= s.countdown ? 0 : s.countdown - elapsed;
        if (s.countdown == 0) {
            // Set to 1 instead of 0 because 0 means disarmed; aborted ends the wait.
            s.countdown = 1;
            s.aborted = true;
        }
    }
    s.lastTick = now;
}

// How long a plain TimerTick may block: up to the point where a standard wait gives up.
uint32_t DefaultBlock(const LinkState& s) {
    if (s.countdown == 0) return 100;
    // A countdown of 250 blocks 51 ms and brings it to 199, where WaitByte's below-200 test ends
    // the wait. Below 200, the remaining time itself is the limit.
    uint32_t left = s.countdown >= 200 ? s.countdown - 199 : s.countdown;
    return left < 100 ? left : 100;
}

}  // namespace

LinkFamily FamilyOf(const LinkContext& ctx) { return Row(ctx).family; }
bool IsHidFamily(LinkFamily f) { return f == LinkFamily::HidFramed || f == LinkFamily::HidPlain; }

uint16_t EffectiveCode(const LinkContext& ctx, uint16_t t) {
    return EffectiveLinkCode(ctx.loader, ctx.link.optRs485, t);
}

void LinkAttach(LinkContext& ctx) {
    ctx.link.attached = true;
    // The port keeps a pointer to this flag, so LinkState must stay at its address for as long as
    // the port uses it.
    ctx.rs.waitFlag = &ctx.link.replyWaitInProgress;
    ctx.rs.onWriteError = [&ctx](const std::string& line) { ctx.ui().status().add(line); };
    // A port that died under the session ends every wait at once, as a removed USB device does.
    ctx.rs.onLost = [&ctx](const std::string& port, const std::string& reason) {
        ctx.ui().status().add("PORT LOST: " + port + (reason.empty() ? std::string() : " (" + reason + ")"));
        ctx.link.aborted = true;
        ctx.link.stoppedByOperator = true;
    };
    HidAttach(ctx);
}

uint8_t LinkCipher(LinkContext& ctx, uint8_t b) {
    if (!ctx.link.cipherOn) return b;
    return frames::CipherStep(ctx.link.sessionValue, b);
}

void SendFrame(LinkContext& ctx, const Bytes& payload) {
    EnsureAttached(ctx);
    // Only an armed keep-alive is pushed back: each command restarts its count of eight quiet
    // timer calls.
    if (ctx.link.idleTicks != 0) ctx.link.idleTicks = 8;
    if (payload.size() > 255) {
        InternalError(ctx, "command longer than 255 bytes");
        return;
    }
    Row(ctx).sendFrame(ctx, payload);
}

void LinkSend(LinkContext& ctx, const Bytes& bytes, uint16_t splitDelay) {
    EnsureAttached(ctx);
    const FamilyBehaviour& row = Row(ctx);
    Bytes out;
    // A failing envelope has already reported its error, and an empty result sends nothing either.
    if (!row.envelope(ctx, bytes, out) || out.empty()) return;
    if (row.splitDelay && splitDelay > 0) {
        ReplyWait wait(ctx.link);
        // All bytes but the last are written and flushed, then RSclear gets the delay, and the
        // last byte goes out on its own. out.size() - 1 cannot underflow because an empty envelope
        // returned above.
        ctx.rs.RSadd(out.data(), out.size() - 1);
        ctx.rs.RSflush();
        ctx.rs.RSclear(splitDelay);
        ctx.rs.RSadd(&out.back(), 1);
        ctx.rs.RSflush();
        return;
    }
    ctx.rs.RSwrite(out);
}

bool LinkRead(LinkContext& ctx, uint8_t& b) {
    LinkState& s = ctx.link;
    const FamilyBehaviour& row = Row(ctx);
    if (row.hid) {
        if (s.hidRxAvail == 0) return false;
        bool got = false;
        // hidRxAvail is decremented even when the position has run past the buffer. A count larger
        // than the buffer therefore drains without reading beyond it.
        if (s.hidRxPos < s.hidRxBuf.size()) {
            b = s.hidRxBuf[s.hidRxPos++];
            got = true;
            ++s.rxTaken;
        }
        --s.hidRxAvail;
        return got;
    }
    uint8_t raw;
    if (ctx.rs.RSread(raw)) {
        ++s.rxTaken;
        // At most one raw byte is decoded per call. A decoder that needs several raw bytes per
        // decoded byte makes this call return false although a byte was consumed, so callers loop.
        row.decode(s, raw);
    }
    return frames::RingPop(s, b);
}

void TimerTick(LinkContext& ctx) { Tick(ctx, DefaultBlock(ctx.link)); }

void WaitMs(LinkContext& ctx, uint32_t ms) {
    LinkState& s = ctx.link;
    ReplyWait wait(s);
    // Arming to ms + 200 keeps the countdown above WaitByte's 200 ms limit for the whole wait. For
    // ms = 500 and a disarmed countdown it starts at 700 and ends at 200.
    if (s.countdown <= ms) s.countdown = ms + 200;
    // Time that passed before the wait began is not part of it.
    s.lastTick = ctx.loop().nowMs();
    const uint32_t remembered = s.countdown;
    while (!s.aborted) {
        uint32_t waited = remembered - s.countdown;
        // A countdown higher than at the start means it was re-armed during the wait, and that
        // ends this wait early.
        if (s.countdown > remembered || waited >= ms) break;
        uint32_t left = ms - waited;
        Tick(ctx, left < 100 ? left : 100);
    }
}

void DrainLink(LinkContext& ctx) {
    LinkState& s = ctx.link;
    {
        ReplyWait wait(s);
        constexpr uint32_t kCapMs = 5000;
        // Every received byte resets the countdown to 1000, and the loop ends when it drops to
        // 199. The line must therefore stay silent for about 800 ms.
        s.countdown = 1000;
        const uint32_t start = ctx.loop().nowMs();
        s.lastTick = start;
        while (!s.aborted && s.countdown > 199) {
            uint32_t spent = ctx.loop().nowMs() - start;
            if (spent >= kCapMs) break;  // a line that never falls silent
            uint32_t block = s.countdown - 199;
            if (block > 100) block = 100;
            // The last block is trimmed so that the whole drain stays within the 5 s cap.
            if (block > kCapMs - spent) block = kCapMs - spent;
            Tick(ctx, block);
            uint8_t b;
            // Bytes are read raw and not decoded. Counting them in rxTaken keeps the next tick
            // from blocking while more arrive.
            while (ctx.rs.RSread(b)) {
                s.countdown = 1000;
                ++s.rxTaken;
            }
        }
    }
    // The decoder states and both reply buffers are reset so the next reply starts clean.
    s.asciiCount = 0;
    s.addrAcc.clear();
    s.addrRxCount = 0;
    s.rxHead = s.rxTail = 0;
    s.hidRxAvail = 0;
}

bool WaitByte(LinkContext& ctx, uint8_t& b) {
    LinkState& s = ctx.link;
    ReplyWait wait(s);
    for (;;) {
        if (s.aborted) return false;
        if (LinkRead(ctx, b)) return true;
        if (s.countdown < 200) return false;  // also a disarmed countdown (0)
        TimerTick(ctx);
    }
}

bool WaitByteNoLimit(LinkContext& ctx, uint8_t& b) {
    LinkState& s = ctx.link;
    ReplyWait wait(s);
    for (;;) {
        if (s.aborted) return false;
        if (LinkRead(ctx, b)) return true;
        // With an armed countdown, Tick sets aborted when the countdown reaches zero. Only a
        // disarmed countdown lets this wait run without end.
        TimerTick(ctx);
    }
}

void KeepAliveTimer(LinkContext& ctx) {
    LinkState& s = ctx.link;
    // A zero idleTicks means the keep-alive is off.
    if (s.idleTicks == 0) return;
    if (s.replyWaitInProgress || s.keepAliveRunning) {
        s.idleTicks = 8;  // a wait is running: the device is busy with a command
        return;
    }
    // Eight quiet calls pass between keep-alives, which is about 4 s with the 500 ms timer.
    if (--s.idleTicks != 0) return;
    s.idleTicks = 8;
    s.keepAliveRunning = true;
    const uint32_t saved = s.countdown;
    // Disarmed so that the keep-alive's own ticks can never set aborted and end a session.
    s.countdown = 0;
    SendFrame(ctx, Bytes{'Y'});
    const uint32_t start = ctx.loop().nowMs();
    for (;;) {
        uint8_t b;
        while (LinkRead(ctx, b)) {
        }
        uint32_t spent = ctx.loop().nowMs() - start;
        if (spent >= 60) break;
        Tick(ctx, 60 - spent);
    }
    // The caller's countdown comes back exactly as it was; the keep-alive's 60 ms are not charged
    // to it.
    s.countdown = saved;
    s.keepAliveRunning = false;
}

}  // namespace isp
