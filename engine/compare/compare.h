#pragma once
// Image comparison: asks the device, block by block, for a four-byte check value of its program
// memory and compares it with the value expected from the loaded image. Used before programming
// ("Comparing", compare pass) and after it ("Verifying", verify pass).
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "engine/isp_module/chip_table.h"
#include "link/link_context.h"

namespace isp {

// The 32-bit block value computed by the device: for each byte d at position j,
// v += d; v ^= (v & 0x7F80) >> 3; v += j % 7; v = rotate-left-1(v).
uint32_t BlockSum32(uint32_t start, std::span<const uint8_t> bytes);

// The four reply bytes expected for a block, in the order they arrive.
struct BlockExpectation {
    std::array<uint8_t, 4> bytes{};
    bool shortCheck = false;  // the reply must carry the complement of its first two bytes
};
BlockExpectation ExpectedForBlock(const ChipRow& row, std::span<const uint8_t> image,
                                  uint32_t block, bool verifyPass);
// The command letter: 'C' (the device computes) or 'L'.
char CompareLetter(const ChipRow& row, uint32_t block, bool verifyPass, uint16_t deviceType);
// Where a compare pass goes after `block`: the next block, stepping over a skipped range.
uint32_t NextCompareBlock(const ChipRow& row, uint32_t block, bool verifyPass);

// The comparison pass. True when every compared block matches; false on three mismatching
// answers in a row for one block, when the operator stops, or when Aborted is set. Before a
// differing block is asked again the line is drained and the session resynchronised, as after an
// invalid reply, so that noise ahead of one reply cannot shift every later one. A block that
// gets no valid reply in 5 tries restarts the whole pass from its status line; after 3 such
// restarts the pass sets Aborted and gives up.
bool Compare_uP(LinkContext& ctx, const std::string& title, bool verifyPass);

}  // namespace isp
