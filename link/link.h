#pragma once
// The frame exchange: the one place where bytes leave for a device and come back.
#include <cstdint>
#include <vector>

#include "families/link_families.h"
#include "link/link_context.h"

namespace isp {

// T, except 199 becomes 30199 when the file holds, of 193..207, only the 199 program and the
// RS-485 option is not ticked.
uint16_t EffectiveCode(const LinkContext& ctx, uint16_t t);

// Send one command in the framing of the current device family.
void SendFrame(LinkContext& ctx, const Bytes& payload);
// Send raw or family-wrapped bytes; splitDelay > 0 pauses (draining) before the last byte.
void LinkSend(LinkContext& ctx, const Bytes& bytes, uint16_t splitDelay = 0);
// The next received byte; never waits.
bool LinkRead(LinkContext& ctx, uint8_t& b);
// One wait step: pump events, charge the elapsed time (at most 100 ms) to the countdown.
void TimerTick(LinkContext& ctx);
// Wait ms on the countdown (arming it when the caller left it too low).
void WaitMs(LinkContext& ctx, uint32_t ms);
// Read and discard until 800 ms of silence (at most 5 s), then empty every receive buffer.
void DrainLink(LinkContext& ctx);
// The byte cipher of the checked frame (identity while the cipher is off).
uint8_t LinkCipher(LinkContext& ctx, uint8_t b);

// The two wait shapes. Standard: until a byte comes, Aborted, or the countdown falls below
// 200 ms (a disarmed countdown ends at once). No-limit: until a byte comes or Aborted.
bool WaitByte(LinkContext& ctx, uint8_t& b);
bool WaitByteNoLimit(LinkContext& ctx, uint8_t& b);

// The keep-alive of the 500 ms timer.
void KeepAliveTimer(LinkContext& ctx);

// Installs the hooks of the link into the context once: the port's write-error line and
// reply-wait flag, and the HID bus callbacks (HIDData, HIDChange, HIDArrival, HIDRemoval).
// The frame layer calls it itself on first use; call it at start-up so that USB plugging is
// followed before the first session.
void LinkAttach(LinkContext& ctx);

// The framing family of the current device type (first matching row of the family table).

LinkFamily FamilyOf(const LinkContext& ctx);
// True for the two USB families.
bool IsHidFamily(LinkFamily f);

}  // namespace isp
