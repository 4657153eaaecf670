#pragma once
// The USB HID steps of the update session: the device list and the wait for a device, the ways of
// the USB modules into their update mode (probe, module request with the restart and re-attach,
// the network modules' two phases), the second-pass waits of the modules that finish their
// programming by themselves, and the reset marker at the end of a network module's run.
//
// The module identification belongs to the programming layer above this folder; the session hands
// it in.
#include <cstdint>
#include <functional>

#include "link/link_context.h"

namespace isp {

enum class HidLinkResult {
    Ready,         // a device is open
    Ended,         // Stop, or a removal during the wait: the session ends
    LimitReached,  // the unattended limit passed before a device was there: the session ends
    NotOpened,     // the device was there but could not be opened (unattended runs): it ends
};

// Link preparation of the USB types: releases the device in use, builds the list and, unless it
// holds exactly one device, shows "Select USB device" or "Plug the USB cable" (in the second pass
// of the plain USB family "Waiting for end of programming", at most 25 s) and waits for a choice,
// for exactly one device or for the limit (unattended runs: the unattended limit; attended: none).
// `waited` (optional) tells whether the list did not hold exactly one device at first.
HidLinkResult PrepareHidLink(LinkContext& ctx, bool* waited = nullptr);

enum class HidEntryResult {
    Ready,     // the module answered its identification ("ok" shown)
    NotReady,  // time-out, Stop, or the device did not come back: the session ends
    NotFound,  // the probe found no module ("not found" shown): the device's run is finished
};

// Identification of the ISP module with `tries` tries until `needed` identical replies.
using HidIdentify = std::function<bool(int tries, int needed)>;

// The entry of the session's USB family.
HidEntryResult EnterHidModule(LinkContext& ctx, const HidIdentify& identify);

// The second pass of the USB modules that finish their programming by themselves: the probe
// answered alike, or the device's restart (with the network modules' "updated" text) and its
// return. Shows "Waiting for end of programming" and, at the end, "ok". alreadyBack: the link
// preparation found the device gone and waited for it, so its return has been seen. False: the
// session ends.
bool HidSecondPassWait(LinkContext& ctx, bool alreadyBack);

// The device in use has restarted: wait up to limitMs for it to come back under the same name
// (HIDArrival re-attaches it). False when it did not, with Aborted set, or on Stop.
bool AwaitReattach(LinkContext& ctx, uint32_t limitMs);

// Releases the device in use for its restart and expects it back.
void ReleaseForRestart(LinkContext& ctx);

// End of a network module's run: leave framed mode, send an empty command with the reset marker.
void SendResetMarker(LinkContext& ctx);

}  // namespace isp
