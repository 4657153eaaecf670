// The entry as the session sees it: the prompt, the family's procedure, the ready stage.
#include "engine/entry/entry.h"

#include "engine/entry/procedures.h"
#include "families/entry_rows.h"
#include "families/type_sets.h"
#include "link/link.h"

namespace isp {
namespace {

using Procedure = bool (*)(LinkContext&, const EntryRow&, uint16_t);

// The procedure of each EntryProc, in the enumeration's order.
constexpr Procedure kProcedures[] = {
    entry::Standard, entry::Listen,   entry::RateHalving, entry::Challenge,
    entry::RawCommand, entry::Modem,  entry::ByteWise,    entry::TypeByte,
    entry::Code,     entry::Cycling,  entry::Rotating,    entry::Card,
    entry::FixedWord, entry::StartText, entry::StringThenHandshake, entry::StringThenReady,
    entry::HandshakeOnly, entry::SecurePanel, entry::Keypad, entry::SendOnly, entry::Alternating,
};
// EnterIspMode indexes this table directly by the EntryProc value. This check only ties the
// table's length to the enumeration up to Alternating, so the order must still be kept by hand.
static_assert(std::size(kProcedures) == static_cast<size_t>(EntryProc::Alternating) + 1,
              "every entry procedure has its function");

// Every entry lookup uses the effective code of the session's device type.
uint16_t SessionType(const LinkContext& ctx) { return EffectiveCode(ctx, ctx.session.deviceType); }

void Line(LinkContext& ctx, std::string_view text) { ctx.ui().status().add(std::string(text)); }

}  // namespace

// This is integer division: 9600 bd gives 12 and 115200 gives 1. A zero rate gives 1 rather than
// dividing by zero.
uint16_t DivisorOf(uint32_t baud) { return static_cast<uint16_t>(baud ? 115200 / baud : 1); }

bool EntrySupported(uint16_t type) { return EntryRowOf(type) != nullptr; }

// Power-cycle mode shows at most one line, chosen by cold start and type set, and none for
// expander types. Otherwise every matching service hint is shown, then the first matching entry
// line, else the default.
void ShowEntryPrompt(LinkContext& ctx) {
    const uint16_t t = SessionType(ctx);
    if (ctx.session.powerCycleMode) {
        if (!ctx.session.coldStart) {
            Line(ctx, "Restarting");
        } else if (kExpanderTypes.has(t)) {
            // The expander bus needs no prompt.
        } else if (kPowerOffPromptTypes.has(t)) {
            Line(ctx, "Power off and next power on the device");
        } else {
            Line(ctx, "Waiting for ISP mode");
        }
        return;
    }
    for (const ServiceHint& h : ServiceHints())
        if (h.types.has(t)) Line(ctx, h.text);
    for (const EntryLineRow& r : EntryLines()) {
        if (r.types.has(t)) {
            Line(ctx, r.text);
            return;
        }
    }
    Line(ctx, "Starting ISP mode");
}

void SendWakeup(LinkContext& ctx) { LinkSend(ctx, Bytes(8, 0xFF), 200); }

EntryResult EnterIspMode(LinkContext& ctx) {
    const uint16_t type = SessionType(ctx);
    const EntryRow* row = EntryRowOf(type);
    if (row == nullptr) return EntryResult::Unsupported;
    // A type with no row ends as Unsupported before any port activity. The procedure is then
    // picked by the row's proc.
    if (!kProcedures[static_cast<size_t>(row->proc)](ctx, *row, type)) return EntryResult::NotReady;
    // A procedure may report true while the link was aborted meanwhile. This still ends as
    // NotReady.
    if (ctx.link.aborted) return EntryResult::NotReady;
    // The re-enumeration stage runs only for its types and only outside power-cycle mode, before
    // the ready stage.
    if (kReenumerationTypes.has(type) && !ctx.session.powerCycleMode &&
        !ReenumerationStage(ctx, type))
        return EntryResult::NotReady;
    return ReadyStage(ctx) ? EntryResult::Ready : EntryResult::NotReady;
}

}  // namespace isp
