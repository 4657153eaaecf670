/*
 * Maps a USB type code to its entry row by first-match search; a code in no row gets an empty row
 * with Direct entry and both flags false.
 */
#include "families/hid_rows.h"

#include "families/type_sets.h"

namespace isp {
namespace {

using enum HidEntryProc;

constexpr HidRow kHidRows[] = {
    {.types = {100}, .proc = Probe, .keepsDevice = true},
    {.types = {105}, .proc = ModuleRequest, .keepsDevice = true},
    {.types = {{141, 142}, 262}, .proc = ModuleRequest},
    {.types = {131, 144, 154}, .proc = NetworkModule, .keepsDevice = true, .resetMarker = true},
    {.types = {138, 159}, .proc = Direct},
};

constexpr HidRow kNoRow{};

// Builds the union of every row's set and compares it with kHidLinkTypes, so a missing or extra
// type stops the build.
constexpr bool RowsCoverTheUsbTypes() {
    TypeSet all;
    for (const HidRow& r : kHidRows)
        r.types.forEach([&](DeviceTypeCode t) { all = all.with({t}); });
    return all == kHidLinkTypes;
}
static_assert(RowsCoverTheUsbTypes(), "every USB type has exactly the rows of the USB set");

}  // namespace

const HidRow& HidRowOf(uint16_t type) {
    for (const HidRow& r : kHidRows)
        if (r.types.has(type)) return r;
    return kNoRow;
}

}  // namespace isp
