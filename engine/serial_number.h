#pragma once
// The serial number of the types that keep one: read, asked for or given, written, shown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/context.h"

namespace isp {

// Serial number of types 118, 134 and 151 after a successful write. False when the session
// ends (no valid reply, write not confirmed, input cancelled).
bool SerialNumberStep(Context& ctx);
bool HasSerialNumber(uint16_t type);
// The 32-bit value derived from the device value (written with the number).
uint32_t SerialDerivedValue(uint32_t deviceValue);
// A serial number 1..1048575 in plain decimal; anything else (signs, blanks, overflow) is none.
std::optional<uint32_t> ParseSerialNumber(std::string_view text);
// A number given on the command line with "SetSN=" (last argument), if valid.
std::optional<uint32_t> SerialNumberFromArgs(const std::vector<std::string>& args);
bool SerialNumberRequested(const std::vector<std::string>& args);

}  // namespace isp
