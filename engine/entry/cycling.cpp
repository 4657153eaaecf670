// Entry with rate cycling: six tries over three rates, each with its entry word (or mode byte).
#include "engine/entry/entry.h"
#include "engine/entry/procedures.h"
#include "link/link.h"

namespace isp::entry {

// In power-cycle mode the device is only awaited at 19200 bd. Otherwise each entry of
// kCyclingTries opens its rate, wakes the device and sends the entry string, and the first "?"
// ends the tries with true.
bool Cycling(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    if (ctx.session.powerCycleMode) {
        if (!Open(ctx, 19200)) return false;
        ctx.rs.RSclear(60);
        return !ctx.link.aborted && WaitForReady(ctx, ReadyWaitMs(ctx, row));
    }
    const Bytes& entry = EntryString(ctx, type);
    for (const CyclingTry& t : kCyclingTries) {
        if (ctx.link.aborted) return false;
        if (!Open(ctx, t.baud)) return false;
        ctx.rs.RSclear(60);
        SendWakeup(ctx);
        if (ctx.link.aborted) return false;
        uint32_t wait = 1200;
        // Word mode stores the try's word as the session's entry word, appends it and keeps the
        // 1200 ms wait.
        if (row.cycling == CyclingMode::EntryWord) {
            ctx.session.entryWord = t.word;
            LinkSend(ctx, WithWord(entry, t.word));
        } else {
            // Mode-byte mode appends the byte and scales the send's pause argument and the wait
            // with it. For example, byte 2 gives a pause of 40 and a wait of 800 ms. A nonzero
            // byte also reopens the port at 19200 bd to listen.
            Bytes out = entry;
            out.push_back(t.modeByte);
            LinkSend(ctx, out, static_cast<uint16_t>(20 * t.modeByte));
            if (t.modeByte != 0) {
                ctx.rs.RSclear(60);
                if (!Open(ctx, 19200)) return false;
            }
            wait = 500 + 150u * t.modeByte;
        }
        if (WaitForReady(ctx, wait)) return true;
    }
    return false;
}

}  // namespace isp::entry
