// Receiver cards: the card at its stored address, or the first of 0..15 that answers.
#include "engine/entry/procedures.h"
#include "engine/module_entry/module_entry.h"
#include "families/access_constants.h"

namespace isp::entry {

bool Card(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    CardEntry e;
    e.command = AccessBytes(ctx.settings, access::CardCommand(type));
    e.reply = AccessBytes(ctx.settings, access::CardReply(type));
    e.altCommand = AccessBytes(ctx.settings, access::CardAltCommand(type));
    e.altReply = AccessBytes(ctx.settings, access::CardAltReply(type));
    e.divisorNormal = row.cardDivisor;
    e.divisorPowerCycle = row.cardPcDivisor;
    const bool ready = EnterIspCard(ctx, e);
    // The card entry leaves the decision to the session's next wait; a stop stays a stop.
    if (!ready && ctx.link.stoppedByOperator) ctx.link.aborted = true;
    return ready;
}

}  // namespace isp::entry
