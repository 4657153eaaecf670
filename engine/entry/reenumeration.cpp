// The re-enumeration stage of USB-serial modules whose adapter disappears when they enter ISP
// mode: the port is closed, its name must be gone for four polls in a row and then present for
// four, and two more opens must succeed; all within one countdown.
#include "engine/entry/entry.h"
#include "engine/entry/procedures.h"
#include "families/entry_rows.h"
#include "link/link.h"

namespace isp {
namespace {

constexpr uint32_t kLimitMs = 58000;
constexpr uint32_t kPollMs = 125;
constexpr int kPolls = 4;
constexpr int kOpens = 2;

// One poll: false when the session was stopped or the countdown ran out (Aborted is set).
bool Poll(LinkContext& ctx, uint32_t deadline) {
    if (ctx.loop().nowMs() >= deadline) {
        ctx.link.aborted = true;
        return false;
    }
    WaitMs(ctx, kPollMs);
    return !ctx.link.aborted;
}

}  // namespace

bool ReenumerationStage(LinkContext& ctx, uint16_t type) {
    const bool prompts = kPlugPromptTypes.has(type);
    // The old node stays free for the adapter's return.
    for (int i = 0; i < 3; ++i) ctx.rs.RSdone();
    const uint32_t deadline = ctx.loop().nowMs() + kLimitMs;
    const std::string name = ctx.rs.PortName;
    if (prompts) ctx.ui().status().add("Unplug the USB cable");
    for (int gone = 0; gone < kPolls;) {
        if (!Poll(ctx, deadline)) return false;
        gone = ctx.rs.PortExists(name) ? 0 : gone + 1;
    }
    if (prompts) {
        ctx.ui().status().status("ok", 0, kAttrResult);
        ctx.ui().status().add("Plug the USB cable");
    }
    int present = 0, opens = 0;
    while (opens < kOpens) {
        if (!Poll(ctx, deadline)) return false;
        if (!ctx.rs.PortExists(name)) {
            present = opens = 0;
        } else if (present < kPolls) {
            ++present;
        } else if (entry::Open(ctx, 115200)) {
            ++opens;
        } else {
            present = opens = 0;
        }
    }
    if (prompts) ctx.ui().status().status("ok", 0, kAttrResult);
    return true;
}

}  // namespace isp
