// A modem wake-up ("a", "ate0" twice, 125 ms apart) before the standard entry.
#include "engine/entry/entry.h"
#include "engine/entry/procedures.h"
#include "link/link.h"

namespace isp::entry {

bool Modem(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    if (ctx.session.powerCycleMode)
        return StandardTry(ctx, row, row.entryBaud, row.pcWaitBaud, {}, row.entryWord, false);
    if (!Open(ctx, row.entryBaud)) return false;
    ctx.rs.RSclear(100);
    const Bytes a{'a'};
    const Bytes ate0{'a', 't', 'e', '0', '\r'};
    for (const Bytes* b : {&a, &ate0, &ate0}) {
        if (ctx.link.aborted) return false;
        LinkSend(ctx, *b);
        WaitMs(ctx, 125);
    }
    ctx.rs.RSclear(1);
    if (ctx.link.aborted) return false;
    ctx.session.entryWord = row.entryWord;
    SendWakeup(ctx);
    LinkSend(ctx, WithWord(EntryString(ctx, type), row.entryWord));
    return !ctx.link.aborted && WaitForReady(ctx, row.timeoutMs);
}

}  // namespace isp::entry
