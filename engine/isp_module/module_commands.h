#pragma once
// The ISP module's basic commands and the waits they are built on: sync, checked commands with
// their retries and question, the time budget, and the collection of replies. The comparison,
// the register block, the option registers and the programming passes send through these.
#include <cstdint>
#include <string>

#include "engine/isp_module/chip_table.h"
#include "link/link_context.h"

namespace isp {

// ---- Small wait helpers (frame layer waits with the session's countdown) ----

// Reads and discards whatever arrives for ms milliseconds (a short drain, all link kinds).
void DiscardFor(LinkContext& ctx, uint32_t ms);
// Collects up to `want` reply bytes (at most 255) with the countdown armed at ms; stops when they
// are there, when the countdown falls below 200 ms or on Aborted. Returns the bytes received.
Bytes CollectReply(LinkContext& ctx, size_t want, uint32_t ms);

// The chip row of the loaded image; nullptr when no image is loaded.
const ChipRow* CurrentChip(const LinkContext& ctx);

// ---- The command set ----

// Sync with the ISP module (skipped on HID links, for type 109 and the RS-485 bus family):
// up to 4 attempts of three sync request frames and the session value. Switches the link cipher
// on at the end (also after a failure) except for the skipped kinds. True on "+" or when skipped.
// Before each repeated attempt the line is drained (DrainLink), so that an answer left over from
// the failed attempt is not taken for the next one; the first attempt starts at once.
bool SyncSession(LinkContext& ctx);

// Sends a command and waits for "+", with up to 4 attempts (a drain and a resync before each
// repeat). When they fail, asks "Error - try again ?" (remembered answers; in unattended runs the
// answer is No, which stops the session as the Stop command does) and starts again unless
// Aborted. True on "+".
bool SendChecked(LinkContext& ctx, const Bytes& command, bool withProgress = false);
// One attempt of a checked command: the frame, then "+" within the row's reply time. No retry,
// no resync, no question. True on "+".
bool SendOnce(LinkContext& ctx, const Bytes& command);
// The question SendChecked asks after failed attempts (the error list is shown for group U).
std::string RetryQuestion(const ChipRow* row, const std::string& errorList);

// The 16-bit time budget before an operation (kinds 27, 28, 29 and classic only); doubled when
// DoubleTimeBudget is set.
void SendTimeBudget(LinkContext& ctx, uint16_t n);

}  // namespace isp
