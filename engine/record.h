#pragma once
// Session-record housekeeping: the resets at the start of a session, at the full restart point
// and at every pass start, and the exit code with its result and region parts.
//
// ExitCode: result 0..6 in bits 0..7, the region letter (RegionCode) in bits 8..15.
#include <cstdint>

#include "engine/context.h"

namespace isp {

enum ExitResult : uint8_t {
    kExitNothingRun = 0,
    kExitNoProgram = 1,
    kExitPortNotOpened = 2,
    kExitIspEntry = 3,      // ended while bringing the device into ISP mode
    kExitAfterIdent = 4,    // ended after identification (error, refusal, declined)
    kExitSame = 5,          // the device already holds the program
    kExitUpdated = 6,       // the device was programmed
};

// Start of a session: stop flags cleared, countdown disarmed, no expander visited yet, no
// option-register restarts counted yet.
void ResetAtSessionStart(Context& ctx);
// Full restart point: a cold start, ISP mode not reached, no module-update run, no second pass,
// flash not unlocked by the key pair.
void ResetAtFullRestart(Context& ctx);
// Every pass start (restarts inside a session come back here): pending module update, second-pass
// need and HID flags cleared; the link cipher off; the keep-alive disarmed (the device is not in
// ISP mode); no entry word yet.
void ResetAtPassStart(Context& ctx);

// The result part (bits 0..7) of an exit code, and its region letter (bits 8..15, 0 = none).
inline uint8_t ExitResultOf(uint32_t code) { return static_cast<uint8_t>(code & 0xFF); }
inline uint8_t ExitRegionOf(uint32_t code) { return static_cast<uint8_t>((code >> 8) & 0xFF); }

// Sets the exit code as the exit-code table has it: "the same" (5) and "updated" (6) carry
// RegionCode in bits 8..15, the other results are the plain number.
void SetExitCode(Context& ctx, uint8_t result);
// Replaces only the result part and keeps the region byte (a "the same" code that becomes the
// "updated" code keeps its region letter).
void SetExitResultKeepRegion(Context& ctx, uint8_t result);

}  // namespace isp
