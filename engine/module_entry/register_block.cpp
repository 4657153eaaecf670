/*
 * Reads and decodes the module's register block. ReadRegisterBlock sends 0xDD until three matching
 * 12-byte replies arrive, then hands the agreed reply to DecodeRegisterBlock. That function turns
 * the eight register bytes into hex text and, for a known value, a region letter, which are kept
 * in the session.
 */
#include "engine/module_entry/register_block.h"

#include <algorithm>

#include "engine/isp_module/module_commands.h"
#include "link/link.h"

namespace isp {
namespace {

constexpr size_t kBlockLength = 12;

struct KnownRegion {
    const char* text;
    char letter;
};

const KnownRegion kKnownRegions[] = {
    {"0100000000000000", 'W'},
    {"FEFF030000000000", 'B'},
    {"0000FCFF07000000", 'G'},
    {"00000000F8FF7F00", 'Y'},
};

}  // namespace

RegionInfo DecodeRegisterBlock(std::span<const uint8_t> r) {
    RegionInfo info;
    if (r.size() != kBlockLength || r[0] != 'R' || r[1] != 'E' || r[2] != 'G' || r[11] != 0xAA)
        return info;
    const auto regs = r.subspan(3, 8);
    // Registers that are all 0xFF count as no value: the text stays empty and the code stays 0.
    if (std::all_of(regs.begin(), regs.end(), [](uint8_t b) { return b == 0xFF; })) return info;
    static const char kDigits[] = "0123456789ABCDEF";
    for (uint8_t b : regs) {
        info.text += kDigits[b >> 4];
        info.text += kDigits[b & 0x0F];
    }
    // '?' marks a valid block whose value matches no known region; a match below replaces it with
    // that region's letter.
    info.code = '?';
    for (const auto& k : kKnownRegions) {
        if (info.text == k.text) {
            info.text += std::string(" = ") + k.letter;
            info.code = static_cast<uint8_t>(k.letter);
        }
    }
    return info;
}

bool ReadRegisterBlock(LinkContext& ctx) {
    ctx.session.regionText.clear();
    Bytes previous;
    int same = 0;
    for (int t = 0; t < 8 && same < 3; ++t) {
        DiscardFor(ctx, 60);
        if (ctx.link.stoppedByOperator || ctx.link.aborted) return false;
        SendFrame(ctx, {0xDD});
        const Bytes r = CollectReply(ctx, kBlockLength, 800);
        if (ctx.link.stoppedByOperator || ctx.link.aborted) return false;
        if (r.size() != kBlockLength) continue;
        // Only consecutive valid replies that agree count. Replies A, B, B, B give counts 1, 1, 2,
        // 3 and end the loop after four tries. A reply of the wrong length is skipped without
        // resetting the count.
        if (same > 0 && r == previous) {
            ++same;
        } else {
            previous = r;
            same = 1;
        }
    }
    if (same < 3) return false;
    const RegionInfo info = DecodeRegisterBlock(previous);
    // A reply that agreed three times but is not a register block still returns true, with the
    // region text left empty.
    if (!info.text.empty()) {
        ctx.session.regionText = info.text;
        ctx.session.regionCode = info.code;
    }
    return true;
}

}  // namespace isp
