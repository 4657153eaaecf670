// Modules that take a module string and then the challenge handshake, the handshake alone, and
// the panel set's secure exchange before it.
#include "engine/entry/entry.h"
#include "engine/entry/procedures.h"
#include "engine/module_entry/module_entry.h"
#include "engine/module_entry/secure_frames.h"
#include "link/link.h"

namespace isp::entry {
namespace {

// Wake-up and the module string (with the row's pause before its last byte and drain after).
bool SendModuleString(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    if (!Open(ctx, row.entryBaud)) return false;
    if (row.drainBeforeWakeup) ctx.rs.RSclear(100);
    if (ctx.link.aborted) return false;
    SendWakeup(ctx);
    if (ctx.link.aborted) return false;
    LinkSend(ctx, EntryString(ctx, type), row.splitDelay);
    if (row.drainAfter) ctx.rs.RSclear(row.drainAfter);
    return !ctx.link.aborted;
}

}  // namespace

bool RowHandshake(LinkContext& ctx, const EntryRow& row) {
    const HandshakeArgs& a = row.handshake;
    const bool pc = ctx.session.powerCycleMode;
    Handshake h;
    h.divisorPowerCycle = a.divisorPowerCycle;
    h.divisorNormal = a.divisorNormal;
    h.skipHandshake = pc && a.skipInPowerCycle;
    h.waitForever = pc && a.foreverInPowerCycle;
    h.firstWaitMs = !pc ? a.firstWaitMs
                        : (ctx.session.secondPass ? a.pcSecondPassFirstWaitMs : a.pcFirstWaitMs);
    h.keepPort = a.keepPort;
    return IspHandshake(ctx, h);
}

bool StringThenHandshake(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    if (!ctx.session.powerCycleMode && !SendModuleString(ctx, row, type)) return false;
    return RowHandshake(ctx, row);
}

bool StringThenReady(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    if (ctx.session.powerCycleMode) return RowHandshake(ctx, row);
    if (!SendModuleString(ctx, row, type)) return false;
    return WaitForReady(ctx, row.timeoutMs);
}

bool HandshakeOnly(LinkContext& ctx, const EntryRow& row, uint16_t) { return RowHandshake(ctx, row); }

bool SecurePanel(LinkContext& ctx, const EntryRow& row, uint16_t) {
    if (!ctx.session.powerCycleMode) {
        if (!Open(ctx, row.entryBaud)) return false;
        SendWakeup(ctx);
        ctx.rs.RSclear(100);
        if (ctx.link.aborted) return false;
        SendSecure(ctx, Bytes{0xFF, 0x00, 0x00, 0x00, 0x00});
        const Bytes reply = ReceiveSecure(ctx);
        if (ctx.link.aborted && ctx.link.stoppedByOperator) return false;
        if (reply.size() == 5 && reply[0] == 0xFF) SendSecure(ctx, reply);
        ctx.link.aborted = false;
    }
    return RowHandshake(ctx, row);
}

}  // namespace isp::entry
