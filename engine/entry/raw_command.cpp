// A fixed command without wake-up, then "?" at the wait rate.
#include "engine/entry/entry.h"
#include "engine/entry/procedures.h"
#include "link/link.h"

namespace isp::entry {

bool RawCommand(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    const bool pc = ctx.session.powerCycleMode;
    if (!Open(ctx, row.entryBaud)) return false;
    ctx.rs.RSclear(100);
    if (ctx.link.aborted) return false;
    if (!pc) LinkSend(ctx, EntryString(ctx, type));
    if (!Open(ctx, row.waitBaud)) return false;
    ctx.rs.RSclear(50);
    return !ctx.link.aborted && WaitForReady(ctx, ReadyWaitMs(ctx, row));
}

}  // namespace isp::entry
