#pragma once
// The one context object of the program. The process-wide records (loader state, link state,
// session record) are its members; every procedure takes it by reference, the lower layers the
// part they use (FirmwareContext, LinkContext). Tests create a fresh one over a simulated
// platform.
#include "link/link_context.h"

namespace isp {

// Options of the main window that the engine reads.
struct WindowOptions {
    bool manualSelect = false;   // "&Manual program select"
    bool doNotScan = false;      // "Do &not scan COM ports"
};

struct Context : LinkContext {
    Context(Platform& platform, Settings s) : LinkContext(platform, std::move(s)) {}

    WindowOptions window;
};

}  // namespace isp
