#pragma once
// Option registers of the microcontrollers that have them: checked after a comparison that found
// the same program (repair = false) and before each programming pass (repair = true).
//
// Results: 0 nothing to do or in order, 1 repaired, 2 the device needs an update (before a pass:
// this device's run ends), 3 restart at the pass start, 4 restart at the ISP entry.
#include <cstdint>

#include "link/link_context.h"

namespace isp {

uint8_t CheckOptionRegisters(LinkContext& ctx, bool repair);

}  // namespace isp
