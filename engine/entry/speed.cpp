// The two speed changes: right after the sync, and after the module identification.
#include "engine/entry/entry.h"
#include "engine/entry/procedures.h"
#include "engine/isp_module/module_commands.h"
#include "families/entry_rows.h"
#include "families/type_sets.h"
#include "link/link.h"

namespace isp {
namespace {

void Result(LinkContext& ctx, const std::string& text, uint8_t attr = kAttrResult) {
    ctx.ui().status().status(text, 0, attr);
}

const SpeedRow* SpeedRowOf(uint16_t t) {
    for (const SpeedRow& r : SpeedRows())
        if (r.types.has(t)) return &r;
    return nullptr;
}

const SpeedWordRow* SpeedWordRowOf(uint16_t t) {
    for (const SpeedWordRow& r : SpeedWordRows())
        if (r.types.has(t)) return &r;
    return nullptr;
}

}  // namespace

bool SpeedChange(LinkContext& ctx) {
    if (ctx.link.optSlow) return true;
    const SpeedRow* r = SpeedRowOf(EffectiveCode(ctx, ctx.session.deviceType));
    if (r == nullptr) return true;
    ctx.ui().status().add(std::string(r->line));
    // A checked command: the device confirms it at the old rate and then switches, so the host
    // changes its rate only after the "+".
    if (!SendChecked(ctx, Bytes(r->command.begin(), r->command.end())) || ctx.link.aborted)
        return false;
    if (!entry::Open(ctx, r->baud)) return false;
    ctx.rs.RSclear(200);
    Result(ctx, "ok");
    return !ctx.link.aborted;
}

bool SecondSpeedChange(LinkContext& ctx) {
    const uint16_t t = EffectiveCode(ctx, ctx.session.deviceType);
    if (ctx.link.optSlow || kNoSecondSpeedChangeTypes.has(t) ||
        ctx.session.moduleVersion < std::string("106"))
        return true;
    const SpeedWordRow* r = SpeedWordRowOf(t);
    if (r == nullptr || r->word == ctx.session.entryWord) return true;
    ctx.ui().status().add("Increase RS speed");
    const Bytes command{0x3A, static_cast<uint8_t>(r->word & 0xFF), static_cast<uint8_t>(r->word >> 8)};
    for (int attempt = 1; attempt <= 4; ++attempt) {
        if (ctx.link.aborted) return false;
        if (attempt == 3 && !entry::Open(ctx, r->baud)) return false;
        SendFrame(ctx, command);
        ctx.link.countdown = 1200;
        uint8_t b = 0;
        bool plus = false;
        while (!plus && WaitByte(ctx, b)) plus = b == '+';
        if (plus) {
            if (!entry::Open(ctx, r->baud)) return false;
            ctx.rs.RSclear(200);
            Result(ctx, "ok");
            return !ctx.link.aborted;
        }
        if (ctx.link.aborted) return false;
        WaitMs(ctx, 1200);
    }
    Result(ctx, "ERROR", kAttrError);
    return false;
}

}  // namespace isp
