// The entry string, the device type code as one byte, then the entry word.
#include "engine/entry/procedures.h"

namespace isp::entry {

bool TypeByte(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    Bytes entry = EntryString(ctx, type);
    entry.push_back(static_cast<uint8_t>(type));
    const bool pc = ctx.session.powerCycleMode;
    return StandardTry(ctx, row, row.entryBaud, pc ? row.pcWaitBaud : row.entryBaud, entry,
                       row.entryWord, !pc);
}

}  // namespace isp::entry
