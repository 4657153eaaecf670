/*
 * Clears session-record and link fields at three scopes (session start, full restart, each pass
 * start) and builds the exit code from a result byte and the region byte.
 */
#include "engine/record.h"

namespace isp {

void ResetAtSessionStart(Context& ctx) {
    ctx.link.aborted = false;
    ctx.link.stoppedByOperator = false;
    ctx.link.countdown = 0;
    ctx.session.expanderCursor = -1;
    ctx.session.optionRestarts = 0;
}

void ResetAtFullRestart(Context& ctx) {
    SessionRecord& s = ctx.session;
    s.coldStart = true;
    s.reachedIsp = false;
    s.moduleUpdateRun = false;
    s.secondPass = false;
    s.unlockedByKeyPair = false;
}

void ResetAtPassStart(Context& ctx) {
    SessionRecord& s = ctx.session;
    s.moduleUpdatePending = false;
    s.needSecondPass = false;
    s.entryWord = 0;
    ctx.link.framedMode = false;
    ctx.link.resetPending = false;
    ctx.link.awaitingArrival = false;
    ctx.link.cipherOn = false;
    ctx.link.idleTicks = 0;
}

void SetExitCode(Context& ctx, uint8_t result) {
    // Only results 5 and 6 carry the region: RegionCode 0x45 with result 6 gives 0x4506, while
    // result 3 is stored as plain 3.
    if (result == kExitSame || result == kExitUpdated)
        ctx.session.exitCode = ((ctx.session.regionCode & 0xFFu) << 8) | result;
    else
        ctx.session.exitCode = result;
}

void SetExitResultKeepRegion(Context& ctx, uint8_t result) {
    // Bits above 15 are cleared as well: 0x4505 with result 6 gives 0x4506.
    ctx.session.exitCode = (ctx.session.exitCode & 0xFF00u) | result;
}

}  // namespace isp
