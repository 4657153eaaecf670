#pragma once
// The native Win32 front end: the main window and the dialogs behind IUserInterface, over the
// same shell as the Qt window. Dialogs and boxes run modally inside the program's one event
// loop, so the session's timers, serial port and USB events go on while they are open; in an
// unattended run none is shown.
//
// Pictures for tests: with ISP_WIN_PICTURES=<folder>, the window writes BMP pictures of itself
// and of each dialog into that folder: window-<n>-<what>.bmp at start, mid-session (the first
// progress of 50 % or more), after each Program command, and dialog-<n>-<name>.bmp for each
// dialog as it is shown.
#include <memory>
#include <string>

#include "app/shell/shell_ui.h"
#include "app/win32/win_canvas.h"
#include "app/win32/win_main.h"
#include "components/status_panel.h"
#include "platform/event_loop.h"

namespace isp {

class IResources;
class Shell;

namespace win32 {
class WinDialog;
}

class WinUi : public ShellUi, private StatusPanel::Listener {
public:
    WinUi(IEventLoop& loop, const IResources& resources);
    ~WinUi() override;

    // Connects the window's commands, options and close request to the shell.
    void connectShell(Shell& shell);
    // Pumps the loop until the window is closed or the program is asked to end.
    void run(Shell& shell);

    win32::WinMainWindow& form() { return *form_; }
    // Writes a picture of the main window named for `what` when pictures are asked for.
    void picture(const char* what);

    // IUserInterface
    StatusPanel& status() override { return panel_; }
    void message(MsgKind kind, const std::string& text) override;
    Reply ask(AskKind kind, const std::string& text) override;
    std::optional<std::string> inputBox(const std::string& title, const std::string& prompt,
                                        const std::string& initial) override;
    std::optional<uint16_t> chooseFromList(const ListChoice& choice) override;
    bool chooseExpanders(const std::string& caption, std::vector<ExpanderItem>& items) override;
    bool showPortDialog(PortDialogModel& model) override;
    void setFirmwareCaption(const std::string& text) override;
    void setStatusBar(int panel, const std::string& text) override;
    void bringToFront() override;
    void setHidList(const std::vector<std::string>& lines, bool visible) override;
    int hidListSelection() override;

    // ShellUi
    void commandsChanged(const CommandState& state) override;
    void optionsChanged(const WindowOptions& options) override;
    void focusDoNotScan() override;
    void showInfo(const InfoText& info) override;
    void prepare() override;

private:
    void panelChanged() override;
    void titleChanged(const std::string& title) override;
    void progressChanged(int percent) override;
    bool unattended() const;
    int runModal(win32::WinDialog& d);

    IEventLoop& loop_;
    StatusPanel panel_;
    win32::KeyPreviewHook hook_;
    std::unique_ptr<win32::WinMainWindow> form_;
    std::wstring pictures_;  // folder, empty when no pictures are asked for
    int pictureCount_ = 0;
    bool midSessionTaken_ = false;
};

}  // namespace isp
