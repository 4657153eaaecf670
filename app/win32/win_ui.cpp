/*
 * Implements the shell's user interface on Win32 around one main window and the status panel model
 * it owns. The constructor prepares the common controls and creates the window. connectShell then
 * ties the window's callbacks to the shell, and run pumps the shared event loop until the window
 * closes or the session asks to end. Every box and dialog goes through runModal, which keeps the
 * loop running and takes optional BMP pictures; in an unattended run these calls answer at once
 * without showing anything. The model's listener callbacks repaint the panel, set the title and
 * take the mid-session picture.
 */
#include "app/win32/win_ui.h"

#include <commctrl.h>

#include <cstdlib>

#include "app/shell/shell.h"
#include "app/win32/win_dialogs.h"
#include "engine/context.h"
#include "platform/win32/text.h"

namespace isp {

using win32::UiText;

WinUi::WinUi(IEventLoop& loop, const IResources& resources) : loop_(loop) {
    // Must precede the window's creation, which uses the status bar and tooltip classes.
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    // An empty variable counts as unset, so no pictures are taken.
    if (const wchar_t* folder = _wgetenv(L"ISP_WIN_PICTURES"); folder && *folder) pictures_ = folder;
    form_ = std::make_unique<win32::WinMainWindow>(panel_, resources);
    // Attached only after the form exists, because the listener callbacks reach into it.
    panel_.setListener(this);
    form_->applyCommands(state_);
}

WinUi::~WinUi() {
    // Detached before the form goes, so model changes during teardown no longer call into the
    // window.
    panel_.setListener(nullptr);
    form_.reset();
}

void WinUi::connectShell(Shell& shell) {
    // The lambdas hold the shell by reference, so the shell must outlive the window's callbacks.
    form_->onCommand = [this, &shell](Command c) {
        // Reset for each command, so each command can take one mid-session picture.
        midSessionTaken_ = false;
        shell.Run(c);
        if (c == Command::Program) picture("result");
    };
    form_->canClose = [&shell] { return shell.CanClose(); };
    form_->onClose = [&shell] { shell.FormClose(); };
    form_->onManualSelect = [&shell](bool on) { shell.context().window.manualSelect = on; };
    form_->onDoNotScan = [&shell](bool on) { shell.context().window.doNotScan = on; };
    form_->onHidChosen = [&shell] { shell.HidChosen(); };
}

void WinUi::run(Shell& shell) {
    while (!form_->closed() && !shell.context().session.endApplication) loop_.pump(60000);
}

void WinUi::prepare() {
    // Clears the panel again at its final size before the window is placed and first shown.
    form_->panel().AMclear();
    form_->placeOnScreen();
    form_->show();
    picture("start");
}

void WinUi::picture(const char* what) {
    if (pictures_.empty() || !form_->hwnd()) return;
    // Pending paints are finished first, so the picture shows the current state.
    UpdateWindow(form_->hwnd());
    // The counter is shared with dialog pictures, so the numbers give the order: with folder
    // "pics" the first picture is pics\window-1-start.bmp.
    const std::wstring path = pictures_ + L"\\window-" + std::to_wstring(++pictureCount_) + L"-" + win32::Wide(what) + L".bmp";
    win32::SaveWindowPicture(form_->hwnd(), path);
}

// False while no context is set.
bool WinUi::unattended() const { return ctx_ && ctx_->session.unattended; }

int WinUi::runModal(win32::WinDialog& d) {
    if (!pictures_.empty()) {
        d.onShown = [this](win32::WinDialog& dialog, const char* name) {
            const std::wstring path =
                pictures_ + L"\\dialog-" + std::to_wstring(++pictureCount_) + L"-" + win32::Wide(name) + L".bmp";
            win32::SaveWindowPicture(dialog.hwnd(), path);
        };
    }
    // Every box and dialog is owned by the main window and runs in the program's event loop.
    return d.runModal(loop_, form_->hwnd());
}

void WinUi::panelChanged() { form_->panel().refresh(); }

void WinUi::titleChanged(const std::string& title) { SetWindowTextW(form_->hwnd(), UiText(title).c_str()); }

void WinUi::progressChanged(int percent) {
    // Taken once per command, at the first progress of 50 % or more while a session runs.
    if (percent >= 50 && !midSessionTaken_ && ctx_ && ctx_->session.sessionRunning) {
        midSessionTaken_ = true;
        picture("session");
    }
}

void WinUi::message(MsgKind kind, const std::string& text) {
    // An unattended run shows no box: the text goes to the status panel and the run goes on.
    if (unattended()) {
        panel_.add(text);
        return;
    }
    LPCWSTR icon = kind == MsgKind::Error ? IDI_ERROR : kind == MsgKind::Warning ? IDI_WARNING : IDI_INFORMATION;
    win32::QuestionBox box(form_->hwnd(), L"ISP", UiText(text), icon, {{IDOK, L"OK"}}, IDOK);
    runModal(box);
}

Reply WinUi::ask(AskKind kind, const std::string& text) {
    if (unattended()) return Reply::No;
    const bool withAll = kind == AskKind::ConfirmAll || kind == AskKind::WarningAll;
    const bool warning = kind == AskKind::Warning || kind == AskKind::WarningAll;
    std::vector<std::pair<int, std::wstring>> buttons{{IDYES, L"&Yes"}, {IDNO, L"&No"}};
    // 100 is this button's result code, which the switch below turns into YesToAll.
    if (withAll) buttons.push_back({100, L"Yes to &All"});
    win32::QuestionBox box(form_->hwnd(), warning ? L"Warning" : L"Confirm", UiText(text),
                           warning ? IDI_WARNING : IDI_QUESTION, buttons, IDYES);
    switch (runModal(box)) {
        case IDYES: return Reply::Yes;
        case 100: return Reply::YesToAll;
        case IDNO: return Reply::No;
        default: return Reply::No;  // ESC and the close box answer No
    }
}

std::optional<std::string> WinUi::inputBox(const std::string& title, const std::string& prompt,
                                           const std::string& initial) {
    if (unattended()) return std::nullopt;
    win32::InputBox box(form_->hwnd(), UiText(title), UiText(prompt), UiText(initial));
    if (runModal(box) != IDOK) return std::nullopt;
    return box.text();
}

std::optional<uint16_t> WinUi::chooseFromList(const ListChoice& choice) {
    if (unattended()) {
        // Unattended, the preselected item answers: preselect 2 of 3 items returns
        // items[2].second, while -1 or 3 returns nothing.
        if (choice.preselect >= 0 && static_cast<size_t>(choice.preselect) < choice.items.size())
            return choice.items[static_cast<size_t>(choice.preselect)].second;
        return std::nullopt;
    }
    win32::ListDialog d(form_->hwnd(), choice);
    if (runModal(d) != IDOK) return std::nullopt;
    return d.chosen();
}

bool WinUi::chooseExpanders(const std::string& caption, std::vector<ExpanderItem>& items) {
    // The items are left unchanged.
    if (unattended()) return true;  // the pre-ticked items
    win32::ExpanderDialog d(form_->hwnd(), caption, items);
    if (runModal(d) != IDOK) return false;
    d.writeBack(items);
    return true;
}

bool WinUi::showPortDialog(PortDialogModel& model) {
    if (unattended()) return false;
    win32::PortDialog d(form_->hwnd(), model);
    const int r = runModal(d);
    // The model is written back even when the dialog is cancelled; success still needs OK and an
    // enabled OK button.
    d.writeBack();
    return r == IDOK && model.okEnabled();
}

void WinUi::setFirmwareCaption(const std::string& text) { form_->setFirmwareCaption(UiText(text)); }

void WinUi::setStatusBar(int panel, const std::string& text) { form_->setStatusBarText(panel, UiText(text)); }

void WinUi::bringToFront() {
    HWND w = form_->hwnd();
    ShowWindow(w, SW_SHOW);
    SetForegroundWindow(w);
    // FLASHW_TIMERNOFG keeps the taskbar button flashing until the window comes to the foreground.
    FLASHWINFO f{sizeof f, w, FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&f);
}

void WinUi::setHidList(const std::vector<std::string>& lines, bool visible) {
    std::vector<std::wstring> l;
    for (const auto& s : lines) l.push_back(UiText(s));
    form_->setHidList(l, visible);
}

int WinUi::hidListSelection() { return form_->hidSelection(); }

void WinUi::commandsChanged(const CommandState& state) {
    form_->applyCommands(state);
}

void WinUi::optionsChanged(const WindowOptions& options) { form_->setOptions(options.manualSelect, options.doNotScan); }

void WinUi::focusDoNotScan() { form_->focusDoNotScan(); }

void WinUi::showInfo(const InfoText& info) {
    // The info window is built without an owner; runModal still passes the main window to
    // runModal.
    win32::InfoWindow w(nullptr, info);
    runModal(w);
}

}  // namespace isp
