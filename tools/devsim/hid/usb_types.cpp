/*
 * Looks up the fixed table of simulated module types and copies a row's behaviour, report lengths,
 * product id and done text into a module profile. The chip kind is not copied.
 */
#include "tools/devsim/hid/usb_types.h"

#include <array>

namespace isp::devsim {

namespace {

using B = HidBehaviour;
using R = UsbReportForm;

// The GSM unit (100) shows itself under its module's id (105). Every module's ISP module sits on
// the same chip (kind 17).
constexpr std::array<UsbType, 10> kUsbTypes{{
    {100, B::Probe, R::Numbered, 105, 17, ""},
    {105, B::ModuleRequest, R::Numbered, 105, 17, ""},
    {131, B::NetworkModule, R::Numbered, 131, 17, "OK:LANIX"},
    {138, B::Plain, R::Plain, 138, 17, ""},
    {141, B::ModuleRequest, R::Numbered, 141, 17, ""},
    {142, B::ModuleRequest, R::Numbered, 142, 17, ""},
    {144, B::NetworkModule, R::Numbered, 144, 17, "OK:QZ"},
    {154, B::NetworkModule, R::Numbered, 154, 17, "OK:VENTO"},
    {159, B::Plain, R::Plain, 159, 17, ""},
    {262, B::ModuleRequest, R::Numbered, 262, 17, ""},
}};

}  // namespace

std::span<const UsbType> usbTypes() { return kUsbTypes; }

const UsbType* usbType(uint16_t type) {
    for (const UsbType& row : kUsbTypes)
        if (row.type == type) return &row;
    return nullptr;
}

std::string usbTypeList() {
    std::string list;
    for (size_t i = 0; i < kUsbTypes.size(); ++i) {
        // Puts commas between entries and " or " before the last: two types give "100 or 105", and
        // one gives just its number.
        if (i > 0) list += i + 1 == kUsbTypes.size() ? " or " : ", ";
        list += std::to_string(kUsbTypes[i].type);
    }
    return list;
}

void applyUsbType(const UsbType& row, HidModuleProfile& h) {
    h.productId = row.productId;
    h.behaviour = row.behaviour;
    // Plain reports use kPlainReportLength in both directions; numbered ones use 64.
    const uint16_t length = row.reports == UsbReportForm::Plain ? kPlainReportLength : uint16_t{64};
    h.inputReportLength = h.outputReportLength = length;
    h.doneText = row.doneText;
}

}  // namespace isp::devsim
