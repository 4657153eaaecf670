/*
 * Keeps the USB HID side of the link: it filters enumerated devices down to the maker's vendor ID
 * and the wanted product ID, shows them as list lines, and opens the chosen one into LinkState.
 * The handlers that HidAttach installs run from the bus callbacks, and each returns at once unless
 * the session's device type uses USB. Close forgets the handle and path but keeps the list text
 * and identity, which HIDArrival compares with a reappearing device to reopen it. Reports from the
 * open handle go to the framed or plain reassembly, chosen by the current link family.
 */
#include "link/hid_link.h"

#include <cstdio>

#include "families/link_families.h"
#include "families/type_sets.h"
#include "link/frames.h"
#include "link/link.h"

namespace isp {
namespace {

bool UsesHid(const LinkContext& ctx) { return kHidLinkTypes.has(ctx.session.deviceType); }

// Cut to at most n bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& s, size_t n) {
    if (s.size() <= n) return s;
    // The loop below backs off over UTF-8 continuation bytes (10xxxxxx) so the cut falls before
    // the lead byte. With n = 255 and s[255] the second byte of a two-byte sequence, end becomes
    // 254 and the whole sequence is dropped.
    size_t end = n;
    while (end > 0 && (static_cast<uint8_t>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

void Open(LinkContext& ctx, const HidDeviceInfo& device) {
    LinkState& s = ctx.link;
    HidHandle h = ctx.p.hid.open(device.path);
    // A zero handle is the failure value. Callers close the previous device first, so the link is
    // left with no device in use.
    if (h == 0) {
        ctx.ui().status().add("The USB device cannot be opened");
        return;
    }
    s.currentHid = h;
    s.currentHidPath = device.path;
    s.currentHidInfo = device;
    s.currentHidText = DeviceName(device);
    // A freshly opened device starts with no pending reply bytes and its report numbering at zero.
    s.hidSeq = 0;
    s.hidRxAvail = 0;
}

void Close(LinkContext& ctx) {
    LinkState& s = ctx.link;
    if (s.currentHid != 0) ctx.p.hid.close(s.currentHid);
    // Text and identity stay set so that HIDArrival can recognise the device when it comes back.
    s.currentHid = 0;
    s.currentHidPath.clear();
}

}  // namespace

std::string DeviceName(const HidDeviceInfo& d) {
    std::string tags = "V/I";
    char ids[16];
    // Each ID prints as at least four lowercase hex digits: vendor 0x24D5 and product 0x12 give
    // "24d5 0012".
    std::snprintf(ids, sizeof ids, "%.4x %.4x", d.vendorId, d.productId);
    std::string body = ids;
    if (!d.product.empty()) {
        tags += "/N";
        body += " " + d.product;
    }
    if (!d.serial.empty()) {
        tags += "/S";
        body += " " + d.serial;
    }
    if (!d.manufacturer.empty()) {
        tags += "/M";
        body += " " + d.manufacturer;
    }
    return CutUtf8(tags + " = " + body, 255);
}

bool HidDeviceWanted(const LinkContext& ctx, const HidDeviceInfo& d) {
    if (d.vendorId != kHidVendorId) return false;
    // A file holding a network module of the pair takes the USB device of the modules it holds.
    bool holdsPair = false, wanted = false;
    // Any network-module type that the loaded file contains decides the filter on its own: a
    // device is wanted when its product ID equals one of those type codes.
    kNetworkModuleTypes.forEach([&](DeviceTypeCode t) {
        if (!ctx.loader.setMember.test(t)) return;
        holdsPair = true;
        wanted = wanted || d.productId == t;
    });
    if (holdsPair) return wanted;
    const uint16_t type = ctx.session.deviceType;
    const uint16_t listed = LinkRowOf(type).hidProductId;
    // Otherwise the type table's product ID is used, or the type code itself where the table lists
    // 0.
    return d.productId == (listed != 0 ? listed : type);
}

bool SameDevice(const HidDeviceInfo& device, const std::string& text, const HidDeviceInfo& known) {
    if (DeviceName(device) != text) return false;
    // Without a serial number the text cannot tell two units of one model apart: the device
    // must come back at the same place on the bus.
    return !device.serial.empty() || (!device.location.empty() && device.location == known.location);
}

void HIDChange(LinkContext& ctx) {
    if (!UsesHid(ctx)) return;
    LinkState& s = ctx.link;
    s.hidList.clear();
    std::vector<std::string> lines;
    for (const HidDeviceInfo& d : ctx.p.hid.enumerate()) {
        if (!HidDeviceWanted(ctx, d)) continue;
        s.hidList.push_back(d);
        lines.push_back(DeviceName(d));
    }
    // Shown only while a session asks for a device; an idle window keeps it hidden.
    ctx.ui().setHidList(lines, ctx.session.sessionRunning && s.hidListAsked);
    // The status panel names the device only when exactly one is attached; with none or several it
    // is blanked.
    if (s.hidList.size() == 1)
        ctx.ui().setStatusBar(1, " " + s.hidList[0].product + "  " + s.hidList[0].serial);
    else
        ctx.ui().setStatusBar(1, " ");
}

void HidSelect(LinkContext& ctx, int index) {
    if (!UsesHid(ctx)) return;
    LinkState& s = ctx.link;
    // Rejects a -1 selection and an index left over from a list that has since been rebuilt.
    if (index < 0 || static_cast<size_t>(index) >= s.hidList.size()) return;
    HidDeviceInfo device = s.hidList[static_cast<size_t>(index)];
    Close(ctx);
    Open(ctx, device);
}

void LBhiddevsDblClick(LinkContext& ctx) { HidSelect(ctx, ctx.ui().hidListSelection()); }

void HIDArrival(LinkContext& ctx, const HidDeviceInfo& device) {
    if (!UsesHid(ctx)) return;
    LinkState& s = ctx.link;
    // Only one arrival is taken per awaited restart, because the flag is cleared before the device
    // is reopened.
    if (!s.awaitingArrival || !SameDevice(device, s.currentHidText, s.currentHidInfo)) return;
    s.awaitingArrival = false;
    Close(ctx);
    Open(ctx, device);
}

void HIDRemoval(LinkContext& ctx, const std::string& path) {
    if (!UsesHid(ctx)) return;
    LinkState& s = ctx.link;
    if (s.currentHid == 0 || path != s.currentHidPath) return;
    Close(ctx);
    // Setting both flags makes every running wait return false and marks the stop as the
    // operator's.
    s.aborted = true;
    s.stoppedByOperator = true;
}

void HIDData(LinkContext& ctx, HidHandle h, uint8_t reportNumber, const uint8_t* data, size_t size) {
    if (!UsesHid(ctx)) return;
    LinkState& s = ctx.link;
    // Reports from any handle other than the one in use are dropped, for example from a device
    // closed by a reselect.
    if (h == 0 || h != s.currentHid) return;
    if (FamilyOf(ctx) == LinkFamily::HidFramed)
        frames::HidFramedReport(s, reportNumber, data, size);
    else
        frames::HidPlainReport(s, reportNumber, data, size);
}

void HidReleaseCurrent(LinkContext& ctx) { Close(ctx); }

void HidAttach(LinkContext& ctx) {
    IHidBus& bus = ctx.p.hid;
    // The callbacks hold a reference to ctx, so ctx must outlive the bus's use of them.
    bus.onReport = [&ctx](HidHandle h, uint8_t n, const uint8_t* d, size_t size) {
        HIDData(ctx, h, n, d, size);
    };
    bus.onChange = [&ctx] { HIDChange(ctx); };
    bus.onArrival = [&ctx](const HidDeviceInfo& d) { HIDArrival(ctx, d); };
    bus.onRemoval = [&ctx](const std::string& p) { HIDRemoval(ctx, p); };
}

}  // namespace isp
