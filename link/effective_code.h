#pragma once
// The effective link code: header-only so that the port dialog and the frame layer share it.
#include <cstdint>

#include "families/type_sets.h"
#include "firmware/loader_state.h"

namespace isp {

// The loaded file holds, of the bus-module codes, the program for 199 and no other.
inline bool FileHoldsOnly199(const LoaderState& loader) {
    if (!loader.setMember.test(kType199)) return false;
    bool others = false;
    kExpanderTypes.forEach(
        [&](DeviceTypeCode c) { others = others || (c != kType199 && loader.setMember.test(c)); });
    return !others;
}

// The file holds a firmware set: a set member, where the 199 program alone is not one.
inline bool FileHoldsFirmwareSet(const LoaderState& loader) {
    return loader.setMember.any() && !FileHoldsOnly199(loader);
}

// T, except that 199 becomes 30199 (driven directly, plain framing) when the file holds only the
// 199 program of the bus modules and the RS-485 option is not ticked.
inline uint16_t EffectiveLinkCode(const LoaderState& loader, bool rs485Ticked, uint16_t t) {
    if (t == kType199 && FileHoldsOnly199(loader) && !rs485Ticked) return kType199Direct;
    return t;
}

}  // namespace isp
