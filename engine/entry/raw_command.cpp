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
    // The device may answer at once: listen from the end of the command on, on a port reopened
    // only for a wait rate of its own, and drop nothing.
    if (row.waitBaud != row.entryBaud && !Open(ctx, row.waitBaud)) return false;
    return !ctx.link.aborted && WaitForReady(ctx, ReadyWaitMs(ctx, row));
}

}  // namespace isp::entry
