#pragma once
// ISP-mode entry: per device family, what goes out at which rate, what the device answers and
// how long the session waits for it; then the ready stage and the two speed changes; and the wait
// for a device that ends its programming by itself (the serial second pass).
//
// Every family is one row of families/entry_rows.h (procedure, rates, entry word, time limit,
// access constants); each procedure is a file of this folder and reads the row. Families without
// a row are reported as not supported.
#include <cstdint>
#include <string>

#include "link/link_context.h"

namespace isp {

enum class EntryResult {
    Ready,        // the device is in ISP mode (ready stage passed or skipped)
    NotReady,     // time-out, Stop or a failed open: the session ends
    Unsupported,  // this version has no entry procedure for the family
};

// Divisor of a rate for the serial component (115200 / baud).
uint16_t DivisorOf(uint32_t baud);

// True when the family of `type` has an entry row.
bool EntrySupported(uint16_t type);

// The line that tells the operator what to do before the entry (power cycle, service hints,
// "Starting ISP mode").
void ShowEntryPrompt(LinkContext& ctx);

// The entry of the session's device family, then the ready stage.
EntryResult EnterIspMode(LinkContext& ctx);

// Eight 0xFF bytes as a request frame, the last one after a 200 ms pause.
void SendWakeup(LinkContext& ctx);

// The re-enumeration stage of the USB-serial modules (kReenumerationTypes, not in power-cycle
// mode): the port closed, its name gone and back, two more opens at 115200 bd, within 58 s.
// False when the session was stopped or the port did not come back in time (Aborted is set).
bool ReenumerationStage(LinkContext& ctx, uint16_t type);

// The ready stage: "Start ISP mode" and the chip kind's ready reply within 1400 ms.
bool ReadyStage(LinkContext& ctx);

// The ready reply that the chip kind of the loaded program sends, and whether it may appear
// anywhere in the last nine characters (otherwise it must fill them).
struct ReadyReply {
    std::string text;
    bool anywhere = false;
};
ReadyReply ReadyReplyOf(ChipKind kind);

// Speed change right after the sync, for the families that have one. False when the session
// was stopped.
bool SpeedChange(LinkContext& ctx);

// Second speed change after the module identification. False when the device did not confirm
// the new speed after four tries (the device's run ends).
bool SecondSpeedChange(LinkContext& ctx);

// The serial second pass: the device finishes its programming by itself and the session waits
// for its sign, at the rate and within the limit of the device type's row ("Waiting for end of
// programming", then "ok"). False on Stop, when the limit passed (Aborted is then set) or when
// the port could not be opened.
bool SecondPassWait(LinkContext& ctx);

// A wait for the byte "?": up to timeoutMs, or, with 0, without limit (bounded by the unattended
// limit in unattended runs). Stop ends it. True when "?" came.
bool WaitForReady(LinkContext& ctx, uint32_t timeoutMs);

}  // namespace isp
