#pragma once
// Option registers of the microcontrollers that have them: checked after a comparison that found
// the same program (repair = false) and before each programming pass (repair = true). The layout
// comes from the loaded image's package length (families/option_layouts.h).
//
// Results: 0 the layout has none (nothing shown), 1 checked (and repaired where needed), 2 the
// device differs, is protected in a check, gave no valid reply in 3 tries, or the session was
// stopped (after the comparison: the device needs an update; before a pass: this device's run
// ends), 3 protection was lifted and programming must start again, 4 protection was set in a way
// that needs a power cycle (the session is switched to power-cycle mode).
//
// Option bytes that differ on a part that was not protected are not rewritten: the line shows
// "ERROR" and the result is still 1, so the session programs the device and reports it updated.
//
// Every lift or write loop runs at most kOptionWriteCycles cycles per call and then gives 2: each
// cycle is a flash operation on the option bytes. A repeated read first drops what is left of the
// answer before.
#include <cstdint>

#include "link/link_context.h"

namespace isp {

inline constexpr int kOptionWriteCycles = 3;

uint8_t CheckOptionRegisters(LinkContext& ctx, bool repair);

}  // namespace isp
