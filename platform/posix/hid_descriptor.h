#pragma once
// Report sizes from a HID report descriptor, and the text conversions of the HID layer.
#include <cstddef>
#include <cstdint>
#include <string>

namespace isp {

struct HidReportSizes {
    uint16_t input = 0;   // longest input report in bytes, including the report number byte
    uint16_t output = 0;  // longest output report in bytes, including the report number byte
    bool numbered = false;  // the descriptor declares report numbers
};

// Walks the main items of a descriptor and sums report size x count per report number.
// Malformed or truncated descriptors give the sizes found up to the fault.
HidReportSizes ParseReportDescriptor(const uint8_t* desc, size_t len);

// UTF-8 from a wide string (UTF-32 or UTF-16, as wchar_t is on the platform); invalid code
// points become U+FFFD. The same device strings always give the same bytes.
std::string WideToUtf8(const wchar_t* w);

// The USB port chain ("1-2.3") from a sysfs device path; empty when there is none.
std::string UsbLocationFromSysPath(const std::string& path);

}  // namespace isp
