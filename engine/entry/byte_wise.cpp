// The entry string and word one byte at a time, 10 ms apart.
#include "engine/entry/entry.h"
#include "engine/entry/procedures.h"
#include "link/link.h"

namespace isp::entry {

// In power-cycle mode nothing is sent. The port opens at the entry rate, is cleared, and then
// reopens at the row's wait rate before the wait.
bool ByteWise(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    const bool pc = ctx.session.powerCycleMode;
    if (!Open(ctx, row.entryBaud)) return false;
    ctx.rs.RSclear(100);
    if (!pc) {
        ctx.session.entryWord = row.entryWord;
        const Bytes all = WithWord(EntryString(ctx, type), row.entryWord);
        // Each byte is its own send, with a 10 ms gap after every byte except the last: 5 bytes
        // give 4 gaps, or 40 ms. A Stop ends the loop early, and the final aborted check then
        // returns false.
        for (size_t i = 0; i < all.size() && !ctx.link.aborted; ++i) {
            LinkSend(ctx, Bytes{all[i]});
            if (i + 1 < all.size()) WaitMs(ctx, 10);
        }
    }
    if (pc) {
        if (!Open(ctx, row.pcWaitBaud)) return false;
        ctx.rs.RSclear(50);
    }
    return !ctx.link.aborted && WaitForReady(ctx, ReadyWaitMs(ctx, row));
}

}  // namespace isp::entry
