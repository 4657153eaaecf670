#pragma once
// The link family of each device type: how its frames go on the wire, and the per-type bytes of
// that framing. A type belongs to the first row whose set holds it; types of no row are Plain.
#include <cstdint>
#include <span>

#include "families/type_set.h"

namespace isp {

enum class LinkFamily { HidFramed, HidPlain, AsciiHex, Addressed, Wrapped, Plain };

struct LinkRow {
    TypeSet types;
    LinkFamily family = LinkFamily::Plain;
    uint8_t wrapAddress = 0x03;  // Wrapped: the address byte of the wrapped frame
    int16_t framedPrefix = -1;   // HidFramed: a byte before the checked packet; -1 = none
    uint16_t hidProductId = 0;   // USB: the product ID the device lists with; 0 = the type code
};

// The row of a type code (for the bus family, the effective code); Plain types get a row of
// their own with an empty set.
const LinkRow& LinkRowOf(uint16_t code);
std::span<const LinkRow> LinkRows();

// Bus modules sold as a pair of network modules: a file holding either picks the USB device by it.
inline constexpr TypeSet kNetworkModuleTypes{131, 154};

}  // namespace isp
