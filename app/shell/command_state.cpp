/*
 * Applies the enabling rules to the command-state record and maps shortcut keys to commands; front
 * ends check commands through allowed and button.
 */
#include "app/shell/command_state.h"

#include "families/type_sets.h"

namespace isp {

const ButtonState& CommandState::button(Command c) const {
    switch (c) {
        case Command::Open: return open;
        case Command::Program: return program;
        case Command::Stop: return stop;
        case Command::Info: return info;
    }
    // Reached only for a value outside the four enumerators, which then gets Program's state.
    return program;
}

bool CommandState::allowed(Command c) const {
    const ButtonState& b = button(c);
    // Stop stays usable while only the main window is locked (an unattended run): the operator
    // can still end a run that waits for a device.
    if (c == Command::Stop) return appEnabled && b.visible && b.active;
    return takesInput() && b.visible && b.active;
}

// Both option boxes are hidden in either case, and Stop is active exactly when stopToo is false.
void ApplyAllDisable(CommandState& s, bool stopToo) {
    s.open.active = false;
    s.program.active = false;
    s.info.active = false;
    s.stop.active = !stopToo;
    s.manVisible = false;
    s.doNotScanVisible = false;
    if (stopToo) s.appEnabled = false;
}

void ApplyAllEnable(CommandState& s, bool severalPrograms, bool usbDevice) {
    s.open.active = false;
    s.program.active = true;
    s.stop.active = false;
    s.info.active = true;
    s.manVisible = severalPrograms;
    s.info.visible = severalPrograms;
    // For a USB device doNotScanVisible is left as it was, not hidden here.
    if (!usbDevice) s.doNotScanVisible = true;
    s.windowEnabled = true;
    s.appEnabled = true;
}

bool UsesUsbLink(unsigned deviceType) {
    // Types of 65536 and above are rejected before the cast and never count as USB.
    return deviceType < 65536 && kHidLinkTypes.has(static_cast<DeviceTypeCode>(deviceType));
}

bool CommandForKey(int charCode, Command& out) {
    // out is written only when a code matches; on false it is left unchanged.
    switch (charCode) {
        case 9: out = Command::Info; return true;
        case 15: out = Command::Open; return true;
        case 16: out = Command::Program; return true;
        case 27: out = Command::Stop; return true;
        default: return false;
    }
}

}  // namespace isp
