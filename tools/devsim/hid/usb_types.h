#pragma once
// The USB module types this simulator can play, one row each, as the modules themselves are made:
// how the family behaves on the bus, the form of its reports, its product id, the chip its ISP
// module sits on and the text it says when it has finished. The command line (--hid-type), its
// help text and the tests read this table; a new simulated type is one row.
#include <cstdint>
#include <span>
#include <string>

#include "tools/devsim/hid/hid_module.h"

namespace isp::devsim {

// The module's reports: numbered 64-byte reports with a sequence byte, or the access-control
// reader's plain reports (kPlainReportLength bytes, one bare command each).
enum class UsbReportForm { Numbered, Plain };

struct UsbType {
    uint16_t type;
    HidBehaviour behaviour;
    UsbReportForm reports;
    uint16_t productId;     // the id it shows on the bus
    int chipKind;           // its ISP module's chip, when the command line names none
    const char* doneText;   // network modules: what they say when finished ("OK:..."), else ""
};

std::span<const UsbType> usbTypes();
// The row of a type, or nullptr.
const UsbType* usbType(uint16_t type);
// "100, 105, ... or 262": the types of the table, for help and messages.
std::string usbTypeList();
// Gives a module profile the row's behaviour, report lengths, product id and done text (the chip
// kind is the ISP module's profile's).
void applyUsbType(const UsbType& row, HidModuleProfile& h);

}  // namespace isp::devsim
