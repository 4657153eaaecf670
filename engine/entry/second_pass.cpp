// The serial second pass: the device finishes its programming by itself and the session waits
// for its sign (USB types wait in engine/hid).
#include <algorithm>
#include <string>

#include "engine/entry/entry.h"
#include "families/session_traits.h"
#include "link/link.h"

namespace isp {
namespace {

// The device's own sign in text: the last three characters received.
bool AwaitDoneText(LinkContext& ctx, DoneSign sign, uint32_t limit) {
    ctx.link.countdown = limit;
    std::string last;
    for (;;) {
        const uint32_t left = std::min(limit, ctx.link.countdown);
        ctx.ui().status().progress(static_cast<int>(limit - left), static_cast<int>(limit), 1);
        uint8_t b = 0;
        if (!WaitByte(ctx, b)) {
            ctx.link.aborted = true;  // Stop, or the limit passed
            return false;
        }
        last.push_back(static_cast<char>(b));
        if (last.size() > 3) last.erase(last.begin());
        if (sign == DoneSign::Prompt && b == '?') return true;
        if (sign == DoneSign::RunText && last == "run") return true;
        if (sign == DoneSign::RdyText && last == "rdy") {
            ctx.session.coldStart = false;
            return true;
        }
    }
}

// The device's serial port is back: listed for four polls in a row, then opened six times in a
// row. The limit counts from the start of the wait (each poll re-arms the countdown).
bool AwaitPortBack(LinkContext& ctx, uint32_t limit) {
    const uint32_t start = ctx.loop().nowMs();
    int polls = 0, opens = 0;
    while (opens < 6) {
        const uint32_t spent = ctx.loop().nowMs() - start;
        ctx.ui().status().progress(static_cast<int>(std::min(spent, limit)), static_cast<int>(limit), 1);
        if (spent >= limit) {
            ctx.link.aborted = true;
            return false;
        }
        WaitMs(ctx, 250);
        if (ctx.link.aborted) return false;
        if (!ctx.rs.PortExists(ctx.rs.PortName)) {
            polls = 0;
            opens = 0;
            continue;
        }
        if (++polls >= 4) opens = ctx.rs.RSinit(1, 'N') ? opens + 1 : 0;
    }
    return true;
}

}  // namespace

bool SecondPassWait(LinkContext& ctx) {
    const SessionTraits& traits = SessionTraitsOf(ctx.session.deviceType);
    ctx.ui().status().add("Waiting for end of programming");
    if (traits.doneBaud != 0 && !ctx.rs.RSinit(DivisorOf(traits.doneBaud), 'N')) return false;
    const uint32_t limit = traits.doneLimitMs;
    ctx.session.waitLimit = limit;
    bool done = false;
    switch (traits.doneSign) {
        case DoneSign::PortBack: done = AwaitPortBack(ctx, limit); break;
        case DoneSign::Prompt:
        case DoneSign::RunText: done = AwaitDoneText(ctx, traits.doneSign, limit); break;
        case DoneSign::RdyText:
            ctx.session.powerCycleMode = true;
            done = AwaitDoneText(ctx, traits.doneSign, limit);
            break;
        case DoneSign::UsbProbe:
        case DoneSign::UsbBack:
        case DoneSign::UsbTextBack:
        case DoneSign::UsbPlug: break;  // USB types wait in engine/hid
    }
    if (!done) return false;
    ctx.ui().status().status("ok", 0, kAttrResult);
    return true;
}

}  // namespace isp
