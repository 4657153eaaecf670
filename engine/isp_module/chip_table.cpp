/*
 * Turns a chip row into wire data: block numbers become mapped addresses cut into bytes, ready
 * groups become their reply texts, and device types become unlock keys, where type rows take
 * precedence over the chip row's own keys.
 */
#include "engine/isp_module/chip_table.h"

#include "families/type_sets.h"

namespace isp {

uint32_t MappedAddress(const ChipRow& row, uint32_t block) {
    const AddressMap& m = row.address;
    const uint32_t plain = block * static_cast<uint32_t>(kBlockSize);
    // An upperFrom of 0 turns the upper mapping off; blocks from upperFrom on move down by
    // upperSub, and the others move up by add.
    if (m.upperFrom != 0 && block >= m.upperFrom) return plain - m.upperSub;
    return plain + m.add;
}

Bytes AddressBytes(const ChipRow& row, uint32_t block) {
    const uint32_t a = MappedAddress(row, block);
    auto byte = [a](int shift) { return static_cast<uint8_t>((a >> shift) & 0xFF); };
    switch (row.address.form) {
        case AddressForm::ThreeHighFirst: return {byte(16), byte(8), byte(0)};
        case AddressForm::ThreeLowFirst: return {byte(0), byte(8), byte(16)};
        case AddressForm::TwoLowFirst: return {byte(0), byte(8)};
    }
    return {};
}

const char* ReadyReplyText(ReadyGroup g) {
    switch (g) {
        case ReadyGroup::R: return "ISP-Ready";
        case ReadyGroup::U:
        case ReadyGroup::A: return "ISP READY";
        case ReadyGroup::S: return "SP-Ready";
        case ReadyGroup::Other: return "ISP ready";
    }
    return "ISP ready";
}

UnlockKeys UnlockFor(uint16_t deviceType, const ChipRow& row) {
    // The first matching type row wins, before the skip set and the key A set are checked.
    for (const TypeUnlockRow& r : TypeUnlockRows())
        if (r.types.has(deviceType)) return r.keys;
    if (kSkipUnlockTypes.has(deviceType)) return {};
    if (kUnlockKeyATypes.has(deviceType)) return unlock_keys::kA;
    return row.unlock;
}

}  // namespace isp
