// The wait for "?" and the ready stage after the entry.
#include "engine/entry/entry.h"
#include "engine/isp_module/chip_table.h"
#include "families/entry_rows.h"
#include "families/type_sets.h"
#include "link/link.h"

namespace isp {

bool WaitForReady(LinkContext& ctx, uint32_t timeoutMs) {
    uint8_t b = 0;
    if (timeoutMs == 0 && ctx.session.unattended) timeoutMs = ctx.settings.unattendedLimitMs;
    if (timeoutMs == 0) {
        ctx.link.countdown = 0;
        while (WaitByteNoLimit(ctx, b)) {
            if (b == '?') return true;
        }
        return false;
    }
    ctx.link.countdown = timeoutMs;
    while (WaitByte(ctx, b)) {
        if (b == '?') return true;
    }
    return false;
}

ReadyReply ReadyReplyOf(ChipKind kind) {
    const ChipRow* row = ChipRowOf(kind);
    const ReadyGroup group = row ? row->group : ReadyGroup::Other;
    // Kind 26 announces itself with "SP-Ready" anywhere in the last nine characters.
    return {ReadyReplyText(group), group == ReadyGroup::S};
}

bool ReadyStage(LinkContext& ctx) {
    const uint16_t t = EffectiveCode(ctx, ctx.session.deviceType);
    if (ctx.session.powerCycleMode && kNoReadyInPowerCycleTypes.has(t))
        return true;
    if (!kNoStartTextTypes.has(t)) {
        const std::string start = "Start ISP mode\r\n";
        LinkSend(ctx, Bytes(start.begin(), start.end()));
    }
    const ReadyReply reply = ReadyReplyOf(ctx.loader.chipKind);
    std::string window;
    ctx.link.countdown = 1400;
    uint8_t b = 0;
    bool ready = false;
    while (!ready && WaitByte(ctx, b)) {
        window.push_back(static_cast<char>(b));
        if (window.size() > 9) window.erase(window.begin());
        ready = reply.anywhere ? window.find(reply.text) != std::string::npos : window == reply.text;
    }
    if (!ready) return false;
    if (!ctx.session.powerCycleMode && kCardTypes.has(t)) {
        ctx.ui().status().status("ok #" + std::to_string(ctx.link.targetAddress), 0, kAttrResult);
    } else {
        ctx.ui().status().status("ok", 0, kAttrResult);
    }
    return true;
}

}  // namespace isp
