#include "engine/session.h"

namespace isp {

void Programowanie(Context& ctx) {
    // Placeholder until the update session lands: say so instead of pretending.
    ctx.ui().status().add("Update session not available in this build");
    ctx.session.exitCode = (ctx.session.exitCode & ~0xFFu) | 3u;
}

}  // namespace isp
