#pragma once
// The native dialogs: the message box and the questions, the input box, and the five dialogs of
// the main window (port dialog, list choice, card address, expander check list, info window).
// Each is a window of the program's own run modally inside the session's event loop, so that
// timers, the serial port and USB events go on while the operator decides. Layouts keep their
// design places, scaled so that the texts fit.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/info_text.h"
#include "app/win32/win_canvas.h"
#include "platform/event_loop.h"
#include "platform/ui.h"

namespace isp::win32 {

class WinDialog : public WindowBase {
public:
    // Shows the dialog modally over `owner` and pumps the loop until a closing button is used;
    // returns that button's id (IDCANCEL for ESC and the close box).
    int runModal(IEventLoop& loop, HWND owner);
    // Called once the dialog is shown (tests take its picture then).
    std::function<void(WinDialog&, const char* name)> onShown;
    bool previewKey(MSG& m) override;

protected:
    WinDialog(const char* name, const std::wstring& caption, HWND owner, DWORD extraStyle = 0);
    struct Place {
        HWND control;
        DesignRect design;
        int lines = 1;
    };
    HWND add(const wchar_t* cls, const std::wstring& text, DWORD style, int id, DesignRect design, int lines = 1,
             HFONT font = nullptr, DWORD exStyle = 0);
    // Scales the design to the controls' texts and sizes the client area.
    void place(int clientWidth, int clientHeight);
    // Centred on the owner when it is shown, else on the screen; `third`: at a third of the
    // screen's free height.
    void centre(bool onScreen, bool third = false);
    // A closing button was used: true to close with it.
    virtual bool accept(int id) { (void)id; return true; }
    virtual void command(int id, int code) { (void)id; (void)code; }
    virtual void shown() {}
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override;

    HFONT font() const { return font_.font(); }
    std::vector<int> closers_{IDOK, IDCANCEL};
    int defaultId_ = IDOK;
    std::vector<Place> places_;
    DesignScale scale_;
    HWND owner_;
    const char* name_;
    UINT dpi_ = 96;

private:
    GdiObject font_;
    int result_ = 0;
    DWORD style_;
};

// The message box (one OK button) and the questions (Yes, No and, for kinds 3 and 4, Yes to All).
class QuestionBox : public WinDialog {
public:
    QuestionBox(HWND owner, const std::wstring& caption, const std::wstring& text, LPCWSTR icon,
                std::vector<std::pair<int, std::wstring>> buttons, int defaultId);
};

class InputBox : public WinDialog {
public:
    InputBox(HWND owner, const std::wstring& caption, const std::wstring& prompt, const std::wstring& initial);
    std::string text() const;

protected:
    void shown() override;
};

// TISP_CH (with the explanation line) and TISP_ADR: a sorted drop-down list whose items carry a
// 16-bit value, Ok and Cancel.
class ListDialog : public WinDialog {
public:
    ListDialog(HWND owner, const ListChoice& choice);
    std::optional<uint16_t> chosen() const;

protected:
    void command(int id, int code) override;
    void shown() override;
    bool accept(int id) override;

private:
    std::vector<uint16_t> values_;
};

// TISP_RS: the port buttons in a scrolled list, the link options, Scan, Ok and Cancel.
class PortDialog : public WinDialog {
public:
    PortDialog(HWND owner, PortDialogModel& model);
    void writeBack();

protected:
    void command(int id, int code) override;
    bool accept(int id) override;
    void shown() override;
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override;

private:
    void fill();
    void updateOk();
    int checkedButton() const;
    void scrollTo(int pos);

    PortDialogModel& model_;
    std::vector<HWND> ports_;
    std::unique_ptr<WindowBase> listWindow_;
    HWND list_ = nullptr;
    int listHeight_ = 0, contentHeight_ = 0, scroll_ = 0;
};

// TISP_EXP: the expanders as a check list (disabled items keep their state), All, None, Ok and
// Cancel.
class ExpanderDialog : public WinDialog {
public:
    ExpanderDialog(HWND owner, const std::string& caption, const std::vector<ExpanderItem>& items);
    void writeBack(std::vector<ExpanderItem>& items) const;
    bool previewKey(MSG& m) override;

protected:
    void command(int id, int code) override;
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override;

private:
    void setAll(bool on);
    void toggle(int index);
    std::vector<ExpanderItem> items_;
    GdiObject listFont_;
};

// TISP_INFO: the programs of the file in a read-only memo sized to the text.
class InfoWindow : public WinDialog {
public:
    InfoWindow(HWND owner, const InfoText& info);
    bool previewKey(MSG& m) override;

private:
    GdiObject memoFont_;
};

}  // namespace isp::win32
