#pragma once
// The catalogue of device types: the display name of every known type code and the
// microcontroller suffix of the few hardware variants that differ only by their chip.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace isp {

inline constexpr std::string_view kUnknownTypeName = "???";

struct DeviceTypeNameResult {
    std::string_view name;    // "???" for an unknown code
    std::string_view suffix;  // chip suffix such as " (W78E365)"; empty for most codes
    std::string full() const { return std::string(name) + std::string(suffix); }
};

// Looks a code up. A known code keeps its value; an unknown one gives "???", an empty suffix, and
// is set to 0.
DeviceTypeNameResult DeviceTypeName(uint16_t& code);

// The same lookup without changing the caller's code.
inline DeviceTypeNameResult DeviceTypeNameOf(uint16_t code) { return DeviceTypeName(code); }

bool IsKnownDeviceType(uint16_t code);

// Chip suffix of a code (empty for unknown codes and codes without a variant suffix).
inline std::string_view ChipSuffixOf(uint16_t code) { return DeviceTypeNameOf(code).suffix; }

// Every known code from 1 to 512 as a choice item: name + suffix, carrying the code.
std::vector<std::pair<std::string, uint16_t>> DeviceChoiceItems();

}  // namespace isp
