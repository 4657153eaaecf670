// Module entries by a start text: the 16-character text with the fixed word at 57600 bd, or the
// type's start text over its table of attempts.
#include <vector>

#include "engine/entry/procedures.h"
#include "engine/module_entry/module_entry.h"
#include "families/access_constants.h"

namespace isp::entry {

bool FixedWord(LinkContext& ctx, const EntryRow&, uint16_t type) {
    return EnterIspFixedWord(ctx, EntryString(ctx, type));
}

bool StartText(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    // Four bytes per attempt: divisor, parity, start word high and low byte.
    const Bytes& table = AccessBytes(ctx.settings, access::StartAttempts(type));
    std::vector<StartTextAttempt> attempts;
    for (size_t i = 0; i + 4 <= table.size(); i += 4) {
        StartTextAttempt a;
        a.divisor = table[i] == 0 ? 1 : table[i];
        a.parity = static_cast<char>(table[i + 1]);
        if (a.parity != 'E' && a.parity != 'O') a.parity = 'N';
        a.word = static_cast<uint16_t>(table[i + 2] << 8 | table[i + 3]);
        attempts.push_back(a);
    }
    return EnterIspByStartText(ctx, EntryString(ctx, type), row.pcDivisor, attempts);
}

}  // namespace isp::entry
