#pragma once
// Device type codes and the fixed sets of codes that the rest of the program switches on.
#include <cstdint>
#include <initializer_list>

namespace isp {

using DeviceTypeCode = uint16_t;

// Code 199 driven directly (not over the RS-485 bus).
inline constexpr DeviceTypeCode kType199Direct = 30199;

enum class TypeSet {
    HidLink,        // attached over USB HID
    HidFramed,      // HID writes carry the framed, checksummed packet
    SlowMode,       // the port dialog offers the slow mode
    NoResetOption,  // the port dialog hides the reset option (199 handled by the caller)
    TypeCheck,      // the device's reported type is checked against the file's
    ComputeVerify,  // the verify pass asks the device to compute each block's check value
    AfterVerify,    // consulted after a successful verify pass
    SkipVerify,     // the verify pass is left out
    FirmwareSetMember,  // member of a firmware set (panel set, pairs, expander set)
};

bool InSet(TypeSet set, DeviceTypeCode code);

inline bool IsExpanderType(DeviceTypeCode code) { return code >= 193 && code <= 207; }

}  // namespace isp
