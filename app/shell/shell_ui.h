#pragma once
// The part of the user interface that the window front ends share: the enabling rules of the
// commands (kept here, away from any toolkit, so that they are tested on their own) and the
// hooks the commands of the main window need beyond IUserInterface.
#include "app/shell/command_state.h"
#include "engine/context.h"
#include "app/shell/info_text.h"
#include "platform/ui.h"

namespace isp {

struct Context;

class ShellUi : public IUserInterface {
public:
    // The context is created after the user interface (it holds the platform, which holds the
    // user interface); the program attaches it as soon as it exists.
    void attach(Context& ctx) { ctx_ = &ctx; }
    Context* context() const { return ctx_; }

    const CommandState& commands() const { return state_; }

    // The rules of locking and unlocking the commands.
    void allDisable(bool stopToo) override;
    void allEnable(bool flash) override;
    void setInfoButtonVisible(bool visible) override;
    // The main window / the application take input again, or stop taking it.
    void setWindowEnabled(bool on);
    void setAppEnabled(bool on);
    void setOpenVisible(bool on);

    // Front-end hooks.
    // The command record changed: redraw buttons, option boxes, enabling.
    virtual void commandsChanged(const CommandState& state) { (void)state; }
    // The window's option boxes show what the engine uses (a cancelled port choice unticks
    // "Manual program select").
    virtual void optionsChanged(const WindowOptions& options) { (void)options; }
    // Keyboard focus to the "Do not scan" box (before the commands are locked).
    virtual void focusDoNotScan() {}
    // Show the Info window modally with this text.
    virtual void showInfo(const InfoText& info) { (void)info; }
    // Start-up: set up the status panel (measure the font, 10 points), clear it, show the window.
    virtual void prepare() {}

protected:
    CommandState state_;
    Context* ctx_ = nullptr;
};

}  // namespace isp
