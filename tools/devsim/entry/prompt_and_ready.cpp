// Entering and leaving the ISP mode: the "?" prompt at the wait rate, repeated until the host
// sends a byte, and the ready text answered to the start request.
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {
namespace {
const std::string kStartText = "Start ISP mode\r\n";
}  // namespace

// Enters at the profile's wait rate with `whenHostThere` false, so the prompt is never deferred on
// this path.
void DeviceModel::enterIsp(uint64_t promptDelayUs) { enterIspAt(p_.waitBaud, promptDelayUs, false); }

// Each entry clears the unlock stage, keys, cipher, programming flag, the received window and the
// parser, so every ISP session starts locked with no half-read command.
void DeviceModel::enterIspAt(uint32_t baud, uint64_t promptDelayUs, bool whenHostThere) {
    state_ = DeviceState::Isp;
    readyUnasked_ = false;
    challengeRunning_ = false;
    baud_ = baud;
    parity_ = 'N';
    cipherOn_ = false;
    unlockStage_ = 0;
    keysOk_ = false;
    keyBytes_.clear();
    programmed_ = false;
    window_.clear();
    parser_.reset();
    // The prompt is held back only when the caller asks for it and `hostListensAt` does not report
    // the host at this rate with no parity; otherwise the '?' prompts start at once.
    promptWaitsForHost_ = whenHostThere && !hostListensAt(baud, 'N');
    if (promptWaitsForHost_) {
        ++epoch_;  // no prompt of an earlier entry goes on
        // Returns without scheduling anything, so no '?' is sent from this entry.
        promptActive_ = false;
        return;
    }
    startPrompt(promptDelayUs);
}

void DeviceModel::leaveIsp() {
    // Bumping the epoch makes any `promptTick` already queued return without sending, because each
    // tick compares its captured epoch with this one.
    ++epoch_;
    state_ = DeviceState::Application;
    // The application runs at the first listed entry rate.
    baud_ = p_.entryBauds.front();
    parity_ = 'N';
    cipherOn_ = false;
    unlockStage_ = 0;
    keysOk_ = false;
    promptActive_ = false;
    promptWaitsForHost_ = false;
    readyUnasked_ = false;
    challengeRunning_ = false;
    wrapBuf_.clear();
    window_.clear();
    parser_.reset();
    cardWindow_.clear();
    startWindow_.clear();
    panelStage_ = PanelStage::Request;
    panelReader_.reset();
}

void DeviceModel::startPrompt(uint64_t delayUs) {
    promptActive_ = true;
    uint64_t e = ++epoch_;
    // With `promptRepeatMs` zero, exactly one prompt is sent whatever `promptRepeats` says. For
    // example, repeats 5 and repeatMs 200 give a '?' after `delayUs`, then four more 200 ms apart.
    uint32_t left = p_.promptRepeatMs ? p_.promptRepeats : 1;
    t_.schedule(delayFromNow(delayUs), [this, e, left] { promptTick(e, left); });
}

void DeviceModel::promptTick(uint64_t e, uint32_t left) {
    // A tick is dropped if a newer entry or leave has bumped the epoch, the prompt was stopped,
    // ISP mode was left, or the count is used up. A `promptRepeats` of 0 therefore sends nothing.
    if (e != epoch_ || !promptActive_ || state_ != DeviceState::Isp || left == 0) return;
    note("PROMPT ?");
    reply({'?'}, t_.nowUs());
    if (left > 1 && p_.promptRepeatMs)
        t_.schedule(uint64_t(p_.promptRepeatMs) * 1000, [this, e, left] { promptTick(e, left - 1); });
}

void DeviceModel::watchReadyRequest() {
    // Answers only when the tail of the received window is exactly "Start ISP mode\r\n".
    if (!endsWith(window_, reinterpret_cast<const uint8_t*>(kStartText.data()), kStartText.size())) return;
    std::string text = p_.effectiveReadyText();
    note("READY " + text);
    // The suffix follows the ready text, and both go out as one reply.
    std::string out = text + p_.readySuffix;
    reply(Bytes(out.begin(), out.end()), replyTime());
}

}  // namespace isp::devsim
