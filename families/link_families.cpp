/*
 * Resolves a type code to its link row by first-match search, falling back to a Plain row with an
 * empty set; a compile-time check ties the USB rows to the USB type sets.
 */
#include "families/link_families.h"

#include "families/type_sets.h"

namespace isp {
namespace {

using enum LinkFamily;

// Type 100 is taken out of the second row, so only it carries the 0xE1 prefix and product ID 105.
constexpr LinkRow kLinkRows[] = {
    {.types = {100}, .family = HidFramed, .framedPrefix = 0xE1, .hidProductId = 105},
    {.types = kHidFramedTypes.without({100}), .family = HidFramed},
    {.types = {138, 159}, .family = HidPlain},
    {.types = {24, 86}, .family = AsciiHex},
    {.types = kExpanderTypes, .family = Addressed},
    {.types = {94}, .family = Wrapped, .wrapAddress = 0x01},
    {.types = {95, 129}, .family = Wrapped, .wrapAddress = 0x03},
};

constexpr LinkRow kPlainRow{.types = {}, .family = Plain};

// Only HidFramed and HidPlain rows count: the framed rows must equal kHidFramedTypes, and framed
// plus plain rows must equal kHidLinkTypes.
constexpr bool HidRowsMatchTheHidSets() {
    TypeSet framed, plain;
    for (const LinkRow& r : kLinkRows) {
        TypeSet& into = r.family == HidFramed ? framed : plain;
        if (r.family == HidFramed || r.family == HidPlain)
            r.types.forEach([&](DeviceTypeCode t) { into = into.with({t}); });
    }
    TypeSet hid = framed;
    plain.forEach([&](DeviceTypeCode t) { hid = hid.with({t}); });
    return framed == kHidFramedTypes && hid == kHidLinkTypes;
}
static_assert(HidRowsMatchTheHidSets(), "the USB rows hold exactly the USB types");

}  // namespace

const LinkRow& LinkRowOf(uint16_t code) {
    for (const LinkRow& r : kLinkRows)
        if (r.types.has(code)) return r;
    return kPlainRow;
}

std::span<const LinkRow> LinkRows() { return kLinkRows; }

}  // namespace isp
