// Two rates in turn, six tries: odd tries send the probe at the slow rate, even tries the type's
// module frame at the fast rate and then listen at the slow rate; "?" within the row's limit.
#include "engine/entry/entry.h"
#include "engine/entry/procedures.h"
#include "link/link.h"

namespace isp::entry {

bool Alternating(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    if (ctx.session.powerCycleMode) {
        if (!Open(ctx, kAlternatingSlowBaud)) return false;
        ctx.rs.RSclear(100);
        return !ctx.link.aborted && WaitForReady(ctx, 0);
    }
    for (int attempt = 1; attempt <= kAlternatingTries; ++attempt) {
        if (ctx.link.aborted) return false;
        if (attempt % 2 == 1) {
            if (!Open(ctx, kAlternatingSlowBaud)) return false;
            ctx.rs.RSclear(100);
            LinkSend(ctx, Bytes(kAlternatingProbe.begin(), kAlternatingProbe.end()));
        } else {
            if (!Open(ctx, kAlternatingFastBaud)) return false;
            ctx.rs.RSclear(100);
            LinkSend(ctx, EntryString(ctx, type), 50);
            WaitMs(ctx, 125);
            if (ctx.link.aborted || !Open(ctx, kAlternatingSlowBaud)) return false;
            ctx.rs.RSclear(100);
        }
        if (!ctx.link.aborted && WaitForReady(ctx, row.timeoutMs)) return true;
    }
    return false;
}

}  // namespace isp::entry
