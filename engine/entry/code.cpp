// A short code in the ASCII-hex framing; the device's last reply byte is shown.
#include "engine/entry/procedures.h"
#include "link/link.h"

namespace isp::entry {

bool Code(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    if (!Open(ctx, row.entryBaud)) return false;
    ctx.rs.RSclear(100);
    if (ctx.link.aborted) return false;
    if (!ctx.session.powerCycleMode) {
        LinkSend(ctx, EntryString(ctx, type));
        ctx.ui().status().add("sent");
    }
    bool any = false, ready = false;
    uint8_t last = 0, b = 0;
    const bool unlimited = ctx.session.powerCycleMode;
    // Power-cycle mode ignores the row's limit. It uses the unattended limit in unattended runs,
    // or 0, which selects the unlimited wait in the loop below.
    ctx.link.countdown = unlimited ? (ctx.session.unattended ? ctx.settings.unattendedLimitMs : 0)
                                   : row.timeoutMs;
    // Every byte received overwrites the last one. The loop ends on "?" or when a wait fails, so
    // the status line shows the final byte in decimal, for example 63 for "?".
    while (!ready && (ctx.link.countdown == 0 ? WaitByteNoLimit(ctx, b) : WaitByte(ctx, b))) {
        any = true;
        last = b;
        ready = b == '?';
    }
    if (any) ctx.ui().status().add("recd = " + std::to_string(last) + " =");
    return ready;
}

}  // namespace isp::entry
