#pragma once
// What the frame exchange works with: the loader's context, the link state and the serial-port
// component.
#include "components/tamrs.h"
#include "firmware/firmware_context.h"
#include "link/link_state.h"

namespace isp {

struct LinkContext : FirmwareContext {
    LinkContext(Platform& platform, Settings s)
        : FirmwareContext(platform, std::move(s)), rs(platform.serial, platform.loop) {}

    LinkState link;
    TAMRS rs;
};

}  // namespace isp
