#include "engine/options/option_registers.h"

namespace isp {

uint8_t CheckOptionRegisters(LinkContext& ctx, bool repair) {
    // No chip kind of this version has option registers to check.
    (void)ctx;
    (void)repair;
    return 0;
}

}  // namespace isp
