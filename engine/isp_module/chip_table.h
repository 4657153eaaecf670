#pragma once
// What the memory programming steps make of a chip kind's row (families/chip_kinds.h): block
// addresses on the wire, the ready reply, reply times and the unlock keys of a device type.
#include <cstdint>

#include "families/chip_kinds.h"

namespace isp {

// Address of a block after the row's mapping (before it is cut into bytes).
uint32_t MappedAddress(const ChipRow& row, uint32_t block);
// The address bytes of a block as they go on the wire.
Bytes AddressBytes(const ChipRow& row, uint32_t block);

// The ready reply of the group ("ISP-Ready", "ISP READY", "SP-Ready", "ISP ready").
const char* ReadyReplyText(ReadyGroup g);
// Reply time of a checked command, with or without progress.
inline uint32_t CheckedReplyMs(const ChipRow& row, bool withProgress) {
    return withProgress ? row.progressReplyMs : row.plainReplyMs;
}
// The 2-byte time budget command is sent for these kinds only.
inline bool SendsTimeBudget(const ChipRow& row) { return row.sendsTimeBudget; }
// Kinds that load the module key and read the identification with the time budget first.
inline bool IsSmallKind(const ChipRow& row) { return row.loadsModuleKey; }

// The unlock keys for a device type and chip kind (empty when the erase needs none).
UnlockKeys UnlockFor(uint16_t deviceType, const ChipRow& row);

}  // namespace isp
