// The standard entry at the family's rate, then at half of it, down to 1200 bd.
#include "engine/entry/procedures.h"

namespace isp::entry {

bool RateHalving(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    if (ctx.session.powerCycleMode)
        return StandardTry(ctx, row, row.entryBaud, row.waitBaud, {}, row.entryWord, false);
    const Bytes& entry = EntryString(ctx, type);
    for (uint32_t baud = row.entryBaud; baud >= 1200; baud /= 2) {
        if (StandardTry(ctx, row, baud, row.waitBaud, entry, row.entryWord, true)) return true;
        if (ctx.link.aborted) return false;
        ctx.rs.RSdone();
    }
    return false;
}

}  // namespace isp::entry
