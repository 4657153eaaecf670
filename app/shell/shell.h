#pragma once
// The commands of the main window and the start-up order of the program, independent of the
// toolkit: the Qt window and the console front end both drive this.
#include <functional>
#include <string>

#include "app/shell/shell_ui.h"

namespace isp {

struct Context;

// What the commands call in the rest of the program. The program wires the real procedures;
// tests put stand-ins in.
struct ShellServices {
    std::function<void(Context&)> session;                        // the update session
    std::function<void(Context&)> readFiles;                      // load every package of the file
    std::function<void(Context&, const std::string&)> openFile;   // load package ProgramCursor
    std::function<void(Context&)> hidChanged;                     // rebuild the USB device list
    std::function<void(Context&)> hidChosen;                      // a line of the list was chosen
    std::function<void(Context&)> releaseHid;                     // let the USB device in use go
    std::function<void(Context&)> keepAlive;                      // the 500 ms keep-alive
    std::function<void(Context&)> programStarted;                 // a Program command begins
    std::function<void(Context&)> programFinished;                // ... and is over (exit code final)
};

class Shell {
public:
    Shell(Context& ctx, ShellUi& ui, ShellServices services);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Start-up after the windows exist and the panel is prepared: flags, command line, packages,
    // enabling, and the at-once Program command when the command line names a port. Returns when
    // that command is over; ctx.session.endApplication tells whether the program should end.
    void Startup();

    void IprogramClick();
    void IstopClick();
    void IopenClick();
    void IinfoClick();
    void ispTimerTimer();
    // The operator chose a line of the USB device list (double click, Enter, a number typed).
    void HidChosen();

    // A key with this character code (9, 15, 16, 27) runs its command when its button allows.
    // Returns true when a command ran.
    bool KeyPress(int charCode);
    // Runs a command if the window offers it (button visible, active, window taking input).
    bool Run(Command c);

    // The window may close only while no session runs; on close the USB device is released.
    bool CanClose() const;
    void FormClose();

    Context& context() { return ctx_; }
    ShellUi& ui() { return ui_; }

    // Number of programs of the file.
    size_t ProgramCount() const;

private:
    bool StopRepeating() const;
    void ReleaseHid();
    void SelectStartPort();

    Context& ctx_;
    ShellUi& ui_;
    ShellServices services_;
    int timerId_ = 0;
    bool inTimer_ = false;
};

}  // namespace isp
