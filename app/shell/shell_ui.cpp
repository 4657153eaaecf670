/*
 * Locks and unlocks the commands for every front end. Each change updates the CommandState through
 * the shared Apply rules and reports it through commandsChanged. Once a Context is attached, it
 * also pumps pending events and clears the link's abort and stop flags. The setters change one
 * field and report it.
 */
#include "app/shell/shell_ui.h"

#include "engine/context.h"

namespace isp {

void ShellUi::allDisable(bool stopToo) {
    // Focus moves while the box can still take it, before the commands are locked.
    if (state_.doNotScanVisible) focusDoNotScan();
    ApplyAllDisable(state_, stopToo);
    commandsChanged(state_);
    if (ctx_) {
        // Events are pumped first so the locked state is shown, then the stop flags are reset for
        // the coming work.
        ctx_->loop().pump(0);
        ctx_->link.aborted = false;
        ctx_->link.stoppedByOperator = false;
    }
}

void ShellUi::allEnable(bool flash) {
    const bool several = ctx_ && ctx_->loader.severalPrograms;
    const bool usb = ctx_ && UsesUsbLink(ctx_->session.deviceType);
    ApplyAllEnable(state_, several, usb);
    commandsChanged(state_);
    if (flash) bringToFront();
    if (!ctx_) return;
    ctx_->loop().pump(0);
    const uint32_t result = ctx_->session.exitCode & 0xFFu;
    // Only a low byte of 4, 5 or 6 counts as finished; any other result, or an operator stop,
    // forgets the chosen port.
    const bool finished = result == 4 || result == 5 || result == 6;
    if (!finished || ctx_->link.stoppedByOperator) {
        // The next session asks for a port again.
        ctx_->rs.Checked = 0;
        ctx_->rs.PortName.clear();
        if (!usb) setStatusBar(1, " ");
    }
    ctx_->link.aborted = false;
    ctx_->link.stoppedByOperator = false;
}

void ShellUi::setInfoButtonVisible(bool visible) {
    state_.info.visible = visible;
    commandsChanged(state_);
}

void ShellUi::setWindowEnabled(bool on) {
    state_.windowEnabled = on;
    commandsChanged(state_);
}

void ShellUi::setOpenVisible(bool on) {
    state_.open.visible = on;
    commandsChanged(state_);
}

void ShellUi::setAppEnabled(bool on) {
    state_.appEnabled = on;
    commandsChanged(state_);
}

}  // namespace isp
