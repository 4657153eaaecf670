#include "engine/isp_module/module_commands.h"

#include <algorithm>
#include <cstdio>

#include "engine/isp_module/ask.h"
#include "families/type_sets.h"
#include "link/link.h"

namespace isp {
namespace {

constexpr size_t kReplyCap = 255;
constexpr uint32_t kSyncAddend = 0x137F8CEF;

// Marks a wait of this module as a reply wait, so that the keep-alive timer only re-arms itself
// while it runs.
class ReplyWait {
public:
    explicit ReplyWait(LinkContext& ctx) : ctx_(ctx), prev_(ctx.link.replyWaitInProgress) {
        ctx.link.replyWaitInProgress = true;
    }
    ~ReplyWait() { ctx_.link.replyWaitInProgress = prev_; }
    ReplyWait(const ReplyWait&) = delete;
    ReplyWait& operator=(const ReplyWait&) = delete;

private:
    LinkContext& ctx_;
    bool prev_;
};

std::string Hex2(uint8_t b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

bool SkipsSync(LinkContext& ctx) {
    const uint16_t t = ctx.session.deviceType;
    return kHidLinkTypes.has(t) || kNoSyncTypes.has(t) ||
           kExpanderTypes.has(EffectiveCode(ctx, t));
}

// Waits for "+", appending every other byte to the error list. With progress the bar shows the
// elapsed share of the reply time.
bool AwaitPlus(LinkContext& ctx, uint32_t replyMs, bool withProgress, std::string& errors) {
    ReplyWait flag(ctx);
    ctx.link.countdown = replyMs;
    for (;;) {
        uint8_t b;
        while (LinkRead(ctx, b)) {
            if (b == '+') return true;
            errors += " 0x" + Hex2(b);
        }
        if (ctx.link.aborted || ctx.link.countdown < 200) return false;
        TimerTick(ctx);
        if (withProgress) {
            const uint32_t left = std::min(ctx.link.countdown, replyMs);
            ctx.ui().status().progress(static_cast<int>(replyMs - left), static_cast<int>(replyMs), 1);
        }
    }
}

}  // namespace

// ---- Wait helpers ----

void DiscardFor(LinkContext& ctx, uint32_t ms) {
    ReplyWait flag(ctx);
    ctx.link.countdown = ms + 200;
    // Time that passed before the drain began is not part of it.
    ctx.link.lastTick = ctx.loop().nowMs();
    const uint32_t start = ctx.link.countdown;
    for (;;) {
        uint8_t b;
        while (LinkRead(ctx, b)) {
        }
        if (ctx.link.aborted || start - ctx.link.countdown >= ms) return;
        TimerTick(ctx);
    }
}

Bytes CollectReply(LinkContext& ctx, size_t want, uint32_t ms) {
    Bytes out;
    want = std::min(want, kReplyCap);
    ctx.link.countdown = ms;
    uint8_t b;
    while (out.size() < want && WaitByte(ctx, b)) out.push_back(b);
    return out;
}

const ChipRow* CurrentChip(const LinkContext& ctx) { return ChipRowOf(ctx.loader.chipKind); }

// ---- Sync, checked commands, time budget ----

bool SyncSession(LinkContext& ctx) {
    if (SkipsSync(ctx)) return true;
    const Bytes request{0x00, 0x00, 0x01, 0x00, 0xBA};
    const bool pause = kSyncPauseTypes.has(ctx.session.deviceType);
    ctx.link.cipherOn = false;
    bool ok = false;
    for (int attempt = 0; attempt < 4 && !ok && !ctx.link.aborted; ++attempt) {
        if (attempt > 0) {
            // A failed attempt may have left the device's answer on the line (noise came first,
            // or the "+" came late). Taken by the next attempt, it would leave the fresh "+"
            // unread, and every later acknowledgement would run one reply behind.
            DrainLink(ctx);
            if (ctx.link.aborted) break;
        }
        for (int i = 0; i < 3; ++i) {
            LinkSend(ctx, request);
            if (pause) WaitMs(ctx, 125);
        }
        ctx.link.sessionValue += kSyncAddend;
        const uint32_t v = ctx.link.sessionValue;
        SendFrame(ctx, {0xC4, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
        ctx.link.countdown = 1200;
        uint8_t b = 0;
        // The line end that follows the device's ready text is no answer to the sync.
        bool got = WaitByte(ctx, b);
        while (got && (b == '\r' || b == '\n')) got = WaitByte(ctx, b);
        ok = got && b == '+';
    }
    ctx.link.cipherOn = true;
    return ok;
}

bool SendOnce(LinkContext& ctx, const Bytes& command) {
    const ChipRow* row = CurrentChip(ctx);
    std::string errors;
    SendFrame(ctx, command);
    return AwaitPlus(ctx, row ? CheckedReplyMs(*row, false) : 1200, false, errors);
}

std::string RetryQuestion(const ChipRow* row, const std::string& errorList) {
    if (row && row->group == ReadyGroup::U) return "Error - try again ?\n\n" + errorList;
    return "Error - try again ?";
}

bool SendChecked(LinkContext& ctx, const Bytes& command, bool withProgress) {
    const ChipRow* row = CurrentChip(ctx);
    const uint32_t replyMs = row ? CheckedReplyMs(*row, withProgress) : 1200;
    for (;;) {
        std::string errors = "Errors:";
        int attempts = 0;
        bool ok = false;
        do {
            if (attempts > 0) {
                // Whatever the failed attempt left on the line must not answer the resync.
                DrainLink(ctx);
                if (ctx.link.aborted) break;
                SyncSession(ctx);
            }
            ++attempts;
            if (ctx.link.aborted) break;
            SendFrame(ctx, command);
            ok = AwaitPlus(ctx, replyMs, withProgress, errors);
        } while (!ok && !ctx.link.aborted && attempts < 4);
        if (ok) return true;

        if (!ctx.link.stoppedByOperator) {
            // Unattended runs have nobody to answer: the answer is No.
            const bool again =
                !ctx.session.unattended &&
                AskRemembered(ctx, RetryQuestion(row, errors), AskKind::Confirm, Question::Retry);
            if (!again) {
                ctx.link.countdown = 0;
                ctx.link.aborted = true;
                ctx.link.stoppedByOperator = true;
            }
        }
        uint8_t b;
        for (int i = 0; i < 65536 && LinkRead(ctx, b); ++i) {
        }
        if (ctx.link.aborted) return false;
    }
}

void SendTimeBudget(LinkContext& ctx, uint16_t n) {
    const ChipRow* row = CurrentChip(ctx);
    if (!row || !SendsTimeBudget(*row)) return;
    if (row->group == ReadyGroup::A) {
        SendChecked(ctx, {0x5A, 0x08});
        return;
    }
    uint16_t v = ctx.session.doubleTimeBudget ? static_cast<uint16_t>(n * 2u) : n;
    const auto neg = static_cast<uint16_t>(0u - v);
    SendChecked(ctx, {0x8A, static_cast<uint8_t>(neg & 0xFF), static_cast<uint8_t>(neg >> 8)});
}

}  // namespace isp
