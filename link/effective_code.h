#pragma once
// The effective link code: header-only so that the port dialog and the frame layer share it.
#include <cstdint>

#include "firmware/loader_state.h"

namespace isp {

// The loaded file holds, of the bus-module codes 193..207, the program for 199 and no other.
inline bool FileHoldsOnly199(const LoaderState& loader) {
    if (!loader.setMember.test(199)) return false;
    for (size_t c = 193; c <= 207; ++c)
        if (c != 199 && loader.setMember.test(c)) return false;
    return true;
}

// T, except that 199 becomes 30199 (driven directly, plain framing) when the file holds only the
// 199 program of the bus modules and the RS-485 option is not ticked.
inline uint16_t EffectiveLinkCode(const LoaderState& loader, bool rs485Ticked, uint16_t t) {
    if (t == 199 && FileHoldsOnly199(loader) && !rs485Ticked) return 30199;
    return t;
}

}  // namespace isp
