// Challenge entry: a request, the device's fixed reply, then fixed bytes, the entry word and a
// check byte.
#include <algorithm>
#include <deque>

#include "engine/entry/entry.h"
#include "engine/entry/procedures.h"
#include "families/access_constants.h"
#include "link/link.h"

namespace isp::entry {

bool Challenge(LinkContext& ctx, const EntryRow& row, uint16_t type) {
    if (ctx.session.powerCycleMode) {
        if (!Open(ctx, row.pcWaitBaud)) return false;
        ctx.rs.RSclear(100);
        return !ctx.link.aborted && WaitForReady(ctx, ReadyWaitMs(ctx, row));
    }
    if (!Open(ctx, row.entryBaud)) return false;
    ctx.rs.RSclear(100);
    if (ctx.link.aborted) return false;
    LinkSend(ctx, AccessBytes(ctx.settings, access::ChallengeRequest(type)));
    const Bytes& expected = AccessBytes(ctx.settings, access::ChallengeReply(type));
    std::deque<uint8_t> window;
    bool matched = false;
    ctx.link.countdown = 1200;
    uint8_t b = 0;
    while (!matched && WaitByte(ctx, b)) {
        window.push_back(b);
        if (window.size() > expected.size()) window.pop_front();
        matched = window.size() == expected.size() &&
                  std::equal(window.begin(), window.end(), expected.begin());
    }
    if (!matched) return false;
    Bytes out = WithWord(AccessBytes(ctx.settings, access::ChallengeFixed(type)), row.entryWord);
    // The check byte runs over the built bytes from the last down to the second.
    uint8_t check = 89;
    for (size_t i = out.size() - 1; i >= 1; --i) {
        check = static_cast<uint8_t>((check << 1) | (check >> 7));
        check = static_cast<uint8_t>(check + 13 + out[i]);
    }
    out.push_back(check);
    ctx.session.entryWord = row.entryWord;
    LinkSend(ctx, out);
    return WaitForReady(ctx, row.timeoutMs);
}

}  // namespace isp::entry
