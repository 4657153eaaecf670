#pragma once
// The module's 12-byte register block: "REG", eight register bytes and 0xAA. Its value gives the
// region text shown after the ISP module's version and the region letter of the exit code.
#include <cstdint>
#include <span>
#include <string>

#include "link/link_context.h"

namespace isp {

struct RegionInfo {
    std::string text;   // 16 upper-case hex digits, with " = W" etc. for a known value; or empty
    uint32_t code = 0;  // 'W', 'B', 'G', 'Y', '?' or 0
};

// Decodes one 12-byte reply. Not a register block, or all eight register bytes 0xFF: no text.
RegionInfo DecodeRegisterBlock(std::span<const uint8_t> reply);

// Reads the register block (command 0xDD) until three identical 12-byte replies came, at most 8
// tries; sets RegionText and RegionCode. False when the replies did not agree or the operator
// stopped.
bool ReadRegisterBlock(LinkContext& ctx);

}  // namespace isp
