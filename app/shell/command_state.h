#pragma once
// What the main window offers the operator: the look and visibility of the four command buttons,
// the two option boxes, and whether the window takes commands at all. The enabling rules work on
// this record; the front ends only draw it.
#include <string>

namespace isp {

struct Context;

enum class Command { Open, Program, Stop, Info };

struct ButtonState {
    bool visible = true;
    bool active = false;  // the active picture is shown and the button reacts
};

struct CommandState {
    ButtonState open{false, false};  // created hidden, never offered active
    ButtonState program{true, false};
    ButtonState stop{true, false};
    ButtonState info{false, false};
    bool manVisible = false;        // "&Manual program select"
    bool doNotScanVisible = true;   // "Do &not scan COM ports"
    bool windowEnabled = true;      // the main window (off during an unattended first session)
    bool appEnabled = true;         // the application as a whole (off while a command runs)

    // The window's controls and shortcuts take input.
    bool takesInput() const { return windowEnabled && appEnabled; }
    const ButtonState& button(Command c) const;
    // A shortcut or click runs its command only when its button is visible and active and the
    // window takes input (for Stop: the application takes input).
    bool allowed(Command c) const;
};

// Locks the commands before a command or a session. With stopToo, Stop is locked as well and
// the whole window stops taking input; without it, Stop stays usable.
void ApplyAllDisable(CommandState& s, bool stopToo);

// Unlocks the commands after a command or a session: Program and Info become active, Stop
// inactive; the option boxes come back as the loaded file and device type allow.
void ApplyAllEnable(CommandState& s, bool severalPrograms, bool usbDevice);

// True when the device type is attached over USB (the port options do not apply).
bool UsesUsbLink(unsigned deviceType);

// Shortcut character codes of the main window (Ctrl+I, Ctrl+O, Ctrl+P, ESC).
bool CommandForKey(int charCode, Command& out);

}  // namespace isp
