// Steps that several entry procedures share.
#include "engine/entry/entry.h"
#include "engine/entry/procedures.h"
#include "families/access_constants.h"
#include "link/link.h"

namespace isp::entry {

bool Open(LinkContext& ctx, uint32_t baud) { return ctx.rs.RSinit(DivisorOf(baud), 'N'); }

Bytes WithWord(Bytes b, uint16_t word) {
    b.push_back(static_cast<uint8_t>(word & 0xFF));
    b.push_back(static_cast<uint8_t>(word >> 8));
    return b;
}

const Bytes& EntryString(const LinkContext& ctx, uint16_t type) {
    return AccessBytes(ctx.settings, access::Entry(type));
}

std::vector<Bytes> EntryStrings(const LinkContext& ctx, const EntryRow& row, uint16_t type) {
    std::vector<Bytes> out{EntryString(ctx, type)};
    for (std::string_view key : row.moreKeys)
        if (!key.empty()) out.push_back(AccessBytes(ctx.settings, access::Entry(key)));
    return out;
}

uint32_t ReadyWaitMs(const LinkContext& ctx, const EntryRow& row) {
    return ctx.session.powerCycleMode ? row.pcTimeoutMs : row.timeoutMs;
}

bool StandardTry(LinkContext& ctx, const EntryRow& row, uint32_t entryBaud, uint32_t waitBaud,
                 const Bytes& entry, uint16_t word, bool send) {
    if (!Open(ctx, entryBaud)) return false;
    ctx.rs.RSclear(100);
    if (ctx.link.aborted) return false;
    if (send) {
        ctx.session.entryWord = word;
        if (row.wakeup) SendWakeup(ctx);
        if (ctx.link.aborted) return false;
        LinkSend(ctx, WithWord(entry, word), row.splitDelay);
        if (row.drainAfter) ctx.rs.RSclear(row.drainAfter);
    }
    if (waitBaud != entryBaud) {
        if (!Open(ctx, waitBaud)) return false;
        ctx.rs.RSclear(50);
    }
    if (ctx.link.aborted) return false;
    return WaitForReady(ctx, ReadyWaitMs(ctx, row));
}

}  // namespace isp::entry
