// The standard entry over three rates in turn, with a word per rate and type.
#include "engine/entry/procedures.h"

namespace isp::entry {

bool Rotating(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    const RotatingType* self = nullptr;
    for (const RotatingType& r : kRotatingTypes)
        if (r.type == type) self = &r;
    if (self == nullptr) return false;
    if (ctx.session.powerCycleMode)
        return StandardTry(ctx, row, self->pcBaud, self->pcBaud, {}, 0, false);
    const Bytes& entry = EntryString(ctx, type);
    size_t index = self->firstRate;
    for (int attempt = 0; attempt < kRotatingAttempts;
         ++attempt, index = (index + 1) % kRotatingRates.size()) {
        const RotatingRate& r = kRotatingRates[index];
        if (StandardTry(ctx, row, r.baud, r.baud, entry, r.words[self->word], true)) return true;
        if (ctx.link.aborted) return false;
    }
    return false;
}

}  // namespace isp::entry
