// A module frame or a fixed string (or nothing) at the family's rate, without a wait; some
// families follow it with single 0xFF bytes, 50 ms apart.
#include "engine/entry/procedures.h"
#include "link/link.h"

namespace isp::entry {

bool SendOnly(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    if (!Open(ctx, row.entryBaud)) return false;
    const Bytes& string = EntryString(ctx, type);
    if (!string.empty()) LinkSend(ctx, string);
    for (int i = 0; i < row.ffTail && !ctx.link.aborted; ++i) {
        ctx.rs.RSclear(50);
        LinkSend(ctx, Bytes{0xFF});
    }
    return !ctx.link.aborted;
}

}  // namespace isp::entry
