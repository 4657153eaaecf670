// The standard entry: wake-up, the entry string and word at the family's rate, then "?" at the
// wait rate. A type with several entry strings tries them in turn.
#include "engine/entry/procedures.h"

namespace isp::entry {

bool Standard(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    const bool pc = ctx.session.powerCycleMode;
    const uint32_t entry = pc && row.pcEntryBaud ? row.pcEntryBaud : row.entryBaud;
    uint32_t wait = row.waitBaud ? row.waitBaud : entry;
    if (pc) wait = row.pcWaitBaud ? row.pcWaitBaud : (row.waitBaud ? row.waitBaud : entry);
    const bool send = !pc || row.sendInPowerCycle;
    if (!send) return StandardTry(ctx, row, entry, wait, {}, row.entryWord, false);
    for (const Bytes& string : EntryStrings(ctx, row, type)) {
        if (StandardTry(ctx, row, entry, wait, string, row.entryWord, true)) return true;
        if (ctx.link.aborted) return false;
    }
    return false;
}

}  // namespace isp::entry
