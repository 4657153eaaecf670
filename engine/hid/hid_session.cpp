#include "engine/hid/hid_session.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "components/status_panel.h"
#include "families/access_constants.h"
#include "families/hid_rows.h"
#include "families/session_traits.h"
#include "link/hid_link.h"
#include "link/link.h"

namespace isp {
namespace {

constexpr uint32_t kCollectMs = 600;            // replies to a request or an empty command
constexpr uint32_t kBeforeWaitMs = 500;         // after the release, and after the return
constexpr uint32_t kModuleBackMs = 14700;       // a module's restart into its update mode
constexpr uint32_t kNetworkBackMs = 12200;      // a network module's restart
constexpr uint32_t kNetworkSettleMs = 500;      // before phase 1
constexpr uint32_t kNetworkPhase2DelayMs = 1300;
constexpr int kNetworkPhase1Tries = 4;
constexpr int kNetworkPhase2Tries = 16;
constexpr int kModuleRequestTries = 3;
constexpr uint32_t kProbeEveryMs = 3000;
constexpr uint32_t kProbeBoundMs = 32000;       // an outer bound: three misses end it first
constexpr int kProbeMisses = 3;
constexpr uint32_t kProbeSettleMs = 125;
constexpr uint32_t kPlainSecondPassMs = 25000;  // the plain family's return after its restart
constexpr size_t kReplyCap = 255;

const std::string kStartText = "Start ISP mode\r\n";

void Line(LinkContext& ctx, const std::string& text) { ctx.ui().status().add(text); }
void Result(LinkContext& ctx, const std::string& text, uint8_t attr = kAttrResult) {
    ctx.ui().status().status(text, 0, attr);
}
uint16_t Type(const LinkContext& ctx) { return ctx.session.deviceType; }
uint32_t Now(LinkContext& ctx) { return ctx.loop().nowMs(); }

Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Collects reply bytes (the last 255 kept) for ms, or until `text` appears among them.
bool CollectUntil(LinkContext& ctx, std::string_view text, uint32_t ms) {
    ctx.link.countdown = ms;
    std::string got;
    uint8_t b;
    while (WaitByte(ctx, b)) {
        got.push_back(static_cast<char>(b));
        if (got.size() > kReplyCap) got.erase(0, got.size() - kReplyCap);
        if (got.find(text) != std::string::npos) return true;
    }
    return false;
}

// The list lines of the devices behind the USB list, shown or hidden.
void ShowList(LinkContext& ctx, bool visible) {
    ctx.link.hidListAsked = visible;
    std::vector<std::string> lines;
    for (const HidDeviceInfo& d : ctx.link.hidList) lines.push_back(DeviceName(d));
    ctx.ui().setHidList(lines, visible);
}

// The line of the device the session used before its restart (by its list text; without a serial
// number also at the same place on the bus); -1 when it is not listed.
int SameDeviceIndex(const LinkContext& ctx) {
    const LinkState& s = ctx.link;
    for (size_t i = 0; i < s.hidList.size(); ++i)
        if (SameDevice(s.hidList[i], s.currentHidText, s.currentHidInfo)) return static_cast<int>(i);
    return -1;
}

HidEntryResult Probe(LinkContext& ctx, const HidIdentify& identify) {
    LinkState& s = ctx.link;
    const uint32_t start = Now(ctx);
    for (int misses = 0;;) {
        const uint32_t probeAt = Now(ctx);
        SendFrame(ctx, Bytes(kHidProbe.begin(), kHidProbe.end()));
        WaitMs(ctx, kProbeSettleMs);
        if (!s.aborted) DrainLink(ctx);
        if (s.aborted) return HidEntryResult::NotReady;
        if (identify(2, 1)) {
            Result(ctx, "ok");
            return HidEntryResult::Ready;
        }
        if (s.aborted) return HidEntryResult::NotReady;
        if (++misses >= kProbeMisses || Now(ctx) - start >= kProbeBoundMs) {
            Result(ctx, "not found", kAttrError);
            return HidEntryResult::NotFound;
        }
        const uint32_t spent = Now(ctx) - probeAt;
        if (spent < kProbeEveryMs) WaitMs(ctx, kProbeEveryMs - spent);
        if (s.aborted) return HidEntryResult::NotReady;
    }
}

HidEntryResult ModuleRequest(LinkContext& ctx, const HidIdentify& identify) {
    LinkState& s = ctx.link;
    const Bytes& request = AccessBytes(ctx.settings, access::Entry(Type(ctx)));
    for (int attempt = 1;; ++attempt) {
        if (attempt > kModuleRequestTries) {
            s.aborted = true;
            return HidEntryResult::NotReady;
        }
        if (identify(9, 3)) {
            Result(ctx, "ok");
            return HidEntryResult::Ready;
        }
        if (s.aborted) return HidEntryResult::NotReady;
        SendFrame(ctx, request);
        CollectUntil(ctx, kHidReadyReply, kCollectMs);
        if (s.aborted) return HidEntryResult::NotReady;
        ReleaseForRestart(ctx);
        WaitMs(ctx, kBeforeWaitMs);
        if (s.aborted || !AwaitReattach(ctx, kModuleBackMs)) return HidEntryResult::NotReady;
        WaitMs(ctx, kBeforeWaitMs);
        if (s.aborted) return HidEntryResult::NotReady;
    }
}

// The waits of phase 2 grow on the third and fourth try of every four, and after the eighth.
uint32_t Phase2Wait(int attempt, uint32_t shortMs, uint32_t longMs) {
    uint32_t ms = (attempt - 1) % 4 > 1 ? longMs : shortMs;
    if (attempt > 8) ms += 2000;
    return ms;
}

HidEntryResult NetworkModule(LinkContext& ctx, const HidIdentify& identify) {
    LinkState& s = ctx.link;
    StatusPanel& panel = ctx.ui().status();
    const uint16_t type = Type(ctx);
    const int total = kNetworkPhase1Tries + kNetworkPhase2Tries;
    int tries = 0;
    WaitMs(ctx, kNetworkSettleMs);
    if (s.aborted) return HidEntryResult::NotReady;

    // Phase 1: the module's loader, or the request that restarts the module into it.
    for (int attempt = 1; attempt <= kNetworkPhase1Tries; ++attempt) {
        panel.progress(++tries, total, 1);
        SendFrame(ctx, {});
        if (CollectUntil(ctx, kHidLoaderReply, kCollectMs)) break;
        if (s.aborted) return HidEntryResult::NotReady;
        SendFrame(ctx, AccessBytes(ctx.settings, access::Entry(type)));
        const bool restarting = CollectUntil(ctx, kHidReadyReply, kCollectMs);
        if (s.aborted) return HidEntryResult::NotReady;
        if (restarting) {
            ReleaseForRestart(ctx);
            if (!AwaitReattach(ctx, kNetworkBackMs)) return HidEntryResult::NotReady;
            break;
        }
    }

    // Phase 2: the ISP module behind the loader, started when it does not answer.
    WaitMs(ctx, kNetworkPhase2DelayMs);
    if (s.aborted) return HidEntryResult::NotReady;
    for (int attempt = 1; attempt <= kNetworkPhase2Tries; ++attempt) {
        panel.progress(++tries, total, 1);
        s.framedMode = true;
        if (identify(9, 3)) {
            Result(ctx, "ok");
            return HidEntryResult::Ready;
        }
        if (s.aborted) return HidEntryResult::NotReady;
        s.framedMode = false;
        SendFrame(ctx, AccessBytes(ctx.settings, access::ModuleStart(type)));
        CollectUntil(ctx, "?", Phase2Wait(attempt, 2400, 5400));
        if (s.aborted) return HidEntryResult::NotReady;
        SendFrame(ctx, ToBytes(kStartText));
        CollectUntil(ctx, kHidReadyReply, Phase2Wait(attempt, 4200, 7200));
        if (s.aborted) return HidEntryResult::NotReady;
    }
    s.aborted = true;
    return HidEntryResult::NotReady;
}

// The probing family's second pass: the probe, "Y", and the same valid reply three times.
bool ProbeAnsweredAlike(LinkContext& ctx, uint32_t limit) {
    LinkState& s = ctx.link;
    StatusPanel& panel = ctx.ui().status();
    const uint32_t start = Now(ctx);
    Bytes previous;
    int signs = 0;
    while (signs < 6) {
        const uint32_t probeAt = Now(ctx);
        const uint32_t spent = probeAt - start;
        panel.progress(static_cast<int>(std::min(spent, limit)), static_cast<int>(limit), 1);
        if (spent >= limit) {
            s.aborted = true;
            return false;
        }
        SendFrame(ctx, Bytes(kHidProbe.begin(), kHidProbe.end()));
        WaitMs(ctx, kProbeSettleMs);
        if (!s.aborted) DrainLink(ctx);
        if (s.aborted) return false;
        SendFrame(ctx, {'Y'});
        WaitMs(ctx, kProbeSettleMs);
        if (s.aborted) return false;
        Bytes reply;
        uint8_t b;
        while (reply.size() < kReplyCap && LinkRead(ctx, b)) reply.push_back(b);
        const bool valid = reply.size() == 7 && reply[0] == 'W' && reply[2] == '.' && reply[5] == 'd';
        if (valid && reply == previous) {
            signs += 3;
        } else {
            signs = 0;
            previous = valid ? reply : Bytes{};
        }
        if (signs >= 6) break;
        const uint32_t used = Now(ctx) - probeAt;
        if (used < kProbeEveryMs) WaitMs(ctx, kProbeEveryMs - used);
        if (s.aborted) return false;
    }
    return true;
}

// The restart of a module that finishes its programming by itself: it leaves the bus and comes
// back under the same name. A network module first names what it has updated.
bool DeviceBack(LinkContext& ctx, uint32_t limit, bool texts, bool alreadyBack) {
    LinkState& s = ctx.link;
    StatusPanel& panel = ctx.ui().status();
    const uint32_t start = Now(ctx);
    std::string window;
    std::array<bool, kHidDoneTexts.size()> shown{};
    bool left = false;
    s.countdown = 0;
    while (!alreadyBack) {
        const uint32_t spent = Now(ctx) - start;
        panel.progress(static_cast<int>(std::min(spent, limit)), static_cast<int>(limit), 1);
        uint8_t b;
        while (LinkRead(ctx, b)) {
            if (!texts) continue;
            window.push_back(static_cast<char>(b));
            if (window.size() > 32) window.erase(0, window.size() - 32);
            for (size_t i = 0; i < kHidDoneTexts.size(); ++i) {
                const std::string_view reply = kHidDoneTexts[i].reply;
                if (shown[i] || !window.ends_with(reply)) continue;
                shown[i] = true;
                Line(ctx, kHidDoneTexts[i].line);
                Line(ctx, "");
            }
        }
        if (s.currentHid == 0 && !s.awaitingArrival && !left) {
            // Its removal ended the wait step: the restart has begun.
            left = true;
            s.awaitingArrival = true;
            s.aborted = false;
            s.stoppedByOperator = false;
        }
        if (s.aborted) return false;  // Stop
        if (left && s.currentHid != 0 && !s.awaitingArrival) break;
        if (spent >= limit) {
            s.aborted = true;
            return false;
        }
        TimerTick(ctx);
    }
    WaitMs(ctx, kBeforeWaitMs);
    return !s.aborted;
}

}  // namespace

HidLinkResult PrepareHidLink(LinkContext& ctx, bool* waited) {
    LinkState& s = ctx.link;
    if (waited) *waited = false;
    HidReleaseCurrent(ctx);
    HIDChange(ctx);
    // A pass that follows the device's restart takes up the device of the session only: while it
    // is off the bus another module of the same type may be the one listed.
    const bool sameDevice = ctx.session.secondPass && !s.currentHidText.empty();
    auto found = [&]() -> bool {
        return sameDevice ? SameDeviceIndex(ctx) >= 0 : s.hidList.size() == 1;
    };
    if (!found()) {
        if (waited) *waited = true;
        const bool plainSecondPass =
            ctx.session.secondPass && SessionTraitsOf(Type(ctx)).doneSign == DoneSign::UsbPlug;
        if (s.hidList.size() > 1 && !sameDevice) Line(ctx, "Select USB device");
        else if (plainSecondPass) Line(ctx, "Waiting for end of programming");
        else Line(ctx, "Plug the USB cable");
        ShowList(ctx, !sameDevice);
        const uint32_t limit = plainSecondPass ? kPlainSecondPassMs
                               : ctx.session.unattended ? ctx.settings.unattendedLimitMs
                                                        : 0;
        const uint32_t start = Now(ctx);
        s.countdown = 0;
        while (s.currentHid == 0 && !found()) {
            if (s.aborted) {
                ShowList(ctx, false);
                return HidLinkResult::Ended;
            }
            const uint32_t spent = Now(ctx) - start;
            if (plainSecondPass)
                ctx.ui().status().progress(static_cast<int>(std::min(spent, limit)), static_cast<int>(limit), 1);
            if (limit != 0 && spent >= limit) {
                s.aborted = true;
                ShowList(ctx, false);
                // The plain family's return is a sign of the device, not the operator's wait.
                return plainSecondPass ? HidLinkResult::Ended : HidLinkResult::LimitReached;
            }
            TimerTick(ctx);
        }
        Result(ctx, "ok");
    }
    ShowList(ctx, false);
    if (s.currentHid == 0) HidSelect(ctx, sameDevice ? SameDeviceIndex(ctx) : 0);
    if (s.currentHid != 0) return HidLinkResult::Ready;
    // Nobody is there to choose another device: as a port that cannot be opened.
    return ctx.session.unattended && !s.aborted ? HidLinkResult::NotOpened : HidLinkResult::Ended;
}

HidEntryResult EnterHidModule(LinkContext& ctx, const HidIdentify& identify) {
    switch (HidRowOf(Type(ctx)).proc) {
        case HidEntryProc::Probe: return Probe(ctx, identify);
        case HidEntryProc::ModuleRequest: return ModuleRequest(ctx, identify);
        case HidEntryProc::NetworkModule: return NetworkModule(ctx, identify);
        case HidEntryProc::Direct: break;
    }
    Result(ctx, "ok");
    return HidEntryResult::Ready;
}

bool HidSecondPassWait(LinkContext& ctx, bool alreadyBack) {
    const SessionTraits& traits = SessionTraitsOf(Type(ctx));
    Line(ctx, "Waiting for end of programming");
    ctx.session.waitLimit = traits.doneLimitMs;
    bool done = false;
    switch (traits.doneSign) {
        case DoneSign::UsbProbe: done = ProbeAnsweredAlike(ctx, traits.doneLimitMs); break;
        case DoneSign::UsbBack: done = DeviceBack(ctx, traits.doneLimitMs, false, alreadyBack); break;
        case DoneSign::UsbTextBack: done = DeviceBack(ctx, traits.doneLimitMs, true, alreadyBack); break;
        default: done = true; break;
    }
    if (!done) return false;
    Result(ctx, "ok");
    return true;
}

bool AwaitReattach(LinkContext& ctx, uint32_t limitMs) {
    LinkState& s = ctx.link;
    s.countdown = limitMs;
    for (;;) {
        if (s.currentHid != 0 && !s.awaitingArrival) return true;
        if (s.aborted) return false;
        if (s.countdown < 200) {
            s.aborted = true;  // not back
            return false;
        }
        TimerTick(ctx);
    }
}

void ReleaseForRestart(LinkContext& ctx) {
    HidReleaseCurrent(ctx);
    ctx.link.awaitingArrival = true;
}

void SendResetMarker(LinkContext& ctx) {
    ctx.link.framedMode = false;
    ctx.link.resetPending = true;
    SendFrame(ctx, {});
}

}  // namespace isp
