/*
 * Builds the native dialogs on one base that creates a popup window, records each child control
 * with its design rectangle, and scales those rectangles so every text fits before sizing the
 * window. A dialog's constructor adds its controls, calls place and then centre. runModal disables
 * the owner and pumps the caller's event loop until handle records a result from a closing button
 * or WM_CLOSE. Subclasses hook in through command for other notifications, accept to veto a close,
 * and shown to set focus once the window is visible. The port dialog rebuilds its radio buttons
 * inside a scrolled child window on each rescan, and the expander dialog draws its own check list
 * from a private copy of the items.
 */
#include "app/win32/win_dialogs.h"

#include <commctrl.h>

#include <algorithm>
#include <memory>

#include "platform/win32/text.h"

namespace isp::win32 {
namespace {

// Control ids shared by the dialogs. Port button i gets kIdPort0 + i, so PortDialog::command
// treats every id from 1000 up as a port button.
constexpr int kIdYesToAll = 100, kIdScan = 110, kIdList = 120, kIdText = 121, kIdAll = 130, kIdNone = 131,
              kIdPort0 = 1000;
// kIdChecks + i for i from 0 to 5 are the option check boxes; fill and writeBack read only the
// first four.
constexpr int kIdChecks = 140;  // slow, rst, rs485, direct, logging, no encryption

// A button's or box's text without its accelerator mark.
std::wstring Plain(std::wstring s) {
    // Drops every ampersand: "&Cancel" becomes "Cancel", and a doubled "&&" loses both marks. Used
    // for measuring text and for window captions.
    s.erase(std::remove(s.begin(), s.end(), L'&'), s.end());
    return s;
}

// Converts the narrow UI text to wide and strips the marks, because a window caption shows no
// accelerators.
std::wstring Caption(const std::string& text) { return Plain(UiText(text)); }

// The container of the port buttons: scrolls them and passes their clicks to the dialog.
class PortList : public WindowBase {
public:
    // Starts at 10x10; the real size comes from place, since PortDialog records this window in
    // places_. WS_EX_CONTROLPARENT lets dialog keyboard navigation reach the radio buttons inside
    // it.
    bool create(HWND parent) {
        return createWindow(L"IspPortList", WS_EX_CONTROLPARENT | WS_EX_CLIENTEDGE,
                            WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_CLIPCHILDREN, L"", RECT{0, 0, 10, 10}, parent,
                            reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    }

protected:
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override {
        // The port buttons are children of this window, so their WM_COMMAND arrives here.
        // Forwarding it, together with this window's own scroll and wheel messages, lets
        // PortDialog::handle and command do all the work.
        if (msg == WM_COMMAND || msg == WM_VSCROLL || msg == WM_MOUSEWHEEL)
            return SendMessageW(GetParent(hwnd()), msg, wp, lp);
        return WindowBase::handle(msg, wp, lp);
    }
};

}  // namespace

// ---------------------------------------------------------------- WinDialog

WinDialog::WinDialog(const char* name, const std::wstring& caption, HWND owner, DWORD extraStyle)
    : owner_(owner), name_(name), style_(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN | extraStyle) {
    // Created at a placeholder 200x100; place or the subclass constructor sets the real size. The
    // DPI is read after creation because it depends on the window.
    createWindow(L"IspDialog", WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, style_, caption, RECT{0, 0, 200, 100},
                 owner, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    dpi_ = WindowDpi(hwnd());
    // font_ owns the UI font for this DPI; controls added without an explicit font use it.
    font_.reset(MakeUiFont(dpi_));
}

// Creates the control visible and records it so place can size and move it. lines is the text line
// count for measuring and, for a combo box, the number of rows in the open list.
HWND WinDialog::add(const wchar_t* cls, const std::wstring& text, DWORD style, int id, DesignRect design, int lines,
                    HFONT f, DWORD exStyle) {
    HWND c = MakeControl(hwnd(), cls, text, style | WS_VISIBLE, id, f ? f : font(), exStyle);
    places_.push_back({c, design, lines});
    return c;
}

// Works in two passes. First, each control that is visible reports to scale_ the minimum pixel
// size its text needs inside its design rectangle. Second, every control, hidden ones included, is
// moved to its mapped rectangle. Finally the window is resized so its client area is the mapped
// design client size.
void WinDialog::place(int clientWidth, int clientHeight) {
    scale_.reset();
    // Width of a check mark box plus 6 pixels of gap before the text.
    const int check = GetSystemMetrics(SM_CXMENUCHECK) + 6;
    for (const Place& p : places_) {
        // Controls hidden by both tests are skipped, so hidden options (the port dialog's spare
        // check boxes) do not widen the layout.
        if (!IsWindowVisible(p.control) && !(GetWindowLongW(p.control, GWL_STYLE) & WS_VISIBLE)) continue;
        wchar_t cls[32] = {};
        GetClassNameW(p.control, cls, 32);
        const HFONT f = reinterpret_cast<HFONT>(SendMessageW(p.control, WM_GETFONT, 0, 0));
        const std::wstring text = Plain(Wide(WindowText(p.control)));
        const LONG style = GetWindowLongW(p.control, GWL_STYLE);
        const PixelSize t = TextSize(f, text, p.lines);
        if (_wcsicmp(cls, L"BUTTON") == 0) {
            const LONG kind = style & BS_TYPEMASK;
            // Check boxes and radio buttons need the text plus the check mark and at least 13
            // pixels of height; push buttons need 12 pixels across and 6 down of padding. Example:
            // a 40x15 check box text with a 19 pixel check needs {59, 17}.
            if (kind == BS_AUTOCHECKBOX || kind == BS_AUTORADIOBUTTON || kind == BS_CHECKBOX)
                scale_.need(p.design, {t.width + check, std::max(t.height + 2, 13)});
            else
                scale_.need(p.design, {t.width + 12, t.height + 6});
        } else if (_wcsicmp(cls, L"STATIC") == 0 && !(style & SS_ICON)) {
            // Static text sets only a height; its width stays the design width.
            scale_.need(p.design, {0, t.height});
        } else if (_wcsicmp(cls, L"COMBOBOX") == 0 || _wcsicmp(cls, L"EDIT") == 0) {
            // Edits and combo boxes need one line of "Xg" (ascender and descender) plus 4.
            scale_.need(p.design, {0, TextSize(f, L"Xg").height + 4});
        }
    }
    for (const Place& p : places_) {
        const DesignRect r = scale_.map(p.design);
        wchar_t cls[32] = {};
        GetClassNameW(p.control, cls, 32);
        // A drop-down list's height is its open height.
        const int extra = _wcsicmp(cls, L"COMBOBOX") == 0 ? r.height * static_cast<int>(p.lines) : 0;
        // Moved without repainting; the dialog is painted when it is shown, and fill invalidates
        // it itself.
        MoveWindow(p.control, r.x, r.y, r.width, r.height + extra, FALSE);
    }
    const PixelSize client = scale_.map(clientWidth, clientHeight);
    RECT frame{0, 0, client.width, client.height};
    // Grows the client rectangle by the frame of the same styles the window was created with, so
    // the client area comes out at the mapped size.
    AdjustWindowRectEx(&frame, style_, FALSE, WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT);
    SetWindowPos(hwnd(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
}

// The area is the work area when third is set, else the owner's rectangle when onScreen is false
// and the owner is visible, else the whole screen.
void WinDialog::centre(bool onScreen, bool third) {
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (third) SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    else if (!onScreen && owner_ && IsWindowVisible(owner_)) GetWindowRect(owner_, &area);
    RECT r{};
    GetWindowRect(hwnd(), &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int x = area.left + std::max<int>(0, (area.right - area.left - w) / 2);
    // The spare height is split in half, or in thirds for `third`. If the dialog is larger than
    // the area, the offset clamps to 0. Example: a work area 1080 high and a dialog 300 high give
    // y = 780 / 3 = 260.
    const int y = area.top + std::max<int>(0, (area.bottom - area.top - h) / (third ? 3 : 2));
    SetWindowPos(hwnd(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

int WinDialog::runModal(IEventLoop& loop, HWND owner) {
    // Reset so that a dialog run twice does not end at once with the old result.
    result_ = 0;
    // The owner is re-enabled only if it was enabled before, so a nested dialog leaves an outer
    // dialog's owner disabled.
    const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (owner) EnableWindow(owner, FALSE);
    ShowWindow(hwnd(), SW_SHOW);
    SetForegroundWindow(hwnd());
    // shown runs after ShowWindow because SetFocus needs a visible window. onShown runs after
    // UpdateWindow so the window is already painted.
    shown();
    UpdateWindow(hwnd());
    if (onShown) onShown(*this, name_);
    while (result_ == 0 && hwnd()) loop.pump(60000);
    // Re-enabled before hiding and activating, so activation can go back to the owner.
    if (owner && ownerWasEnabled) EnableWindow(owner, TRUE);
    ShowWindow(hwnd(), SW_HIDE);
    if (owner) SetActiveWindow(owner);
    // Ending without a result, for example because the window is gone, counts as Cancel.
    return result_ == 0 ? IDCANCEL : result_;
}

// IsDialogMessageW supplies Tab and arrow navigation. Enter becomes a WM_COMMAND with the id from
// DM_GETDEFID, and Esc becomes IDCANCEL.
bool WinDialog::previewKey(MSG& m) { return IsDialogMessageW(hwnd(), &m) != FALSE; }

LRESULT WinDialog::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND: {
            const int id = LOWORD(wp), code = HIWORD(wp);
            // Only BN_CLICKED from an id in closers_ can close the dialog; every other
            // notification goes to command.
            if (std::find(closers_.begin(), closers_.end(), id) != closers_.end() && code == BN_CLICKED) {
                // Enter reaches a disabled default button too: it does nothing then.
                HWND b = GetDlgItem(hwnd(), id);
                // A missing control does not block: Esc still sends IDCANCEL in a question box
                // that has no Cancel button.
                if (id != IDCANCEL && b && !IsWindowEnabled(b)) return 0;
                // accept may veto the close; setting result_ ends runModal's loop.
                if (accept(id)) result_ = id;
                return 0;
            }
            command(id, code);
            return 0;
        }
        // Tells IsDialogMessageW which id Enter sends.
        case DM_GETDEFID: return MAKELRESULT(defaultId_, DC_HASDEFID);
        case WM_CLOSE:
            // The close box counts as Cancel. The message is not passed on; runModal then hides
            // the window.
            result_ = IDCANCEL;
            return 0;
        default: return WindowBase::handle(msg, wp, lp);
    }
}

// ---------------------------------------------------------------- QuestionBox

QuestionBox::QuestionBox(HWND owner, const std::wstring& caption, const std::wstring& text, LPCWSTR icon,
                         std::vector<std::pair<int, std::wstring>> buttons, int defaultId)
    : WinDialog("question", caption, owner) {
    // The closers become the given button ids plus IDCANCEL, so Esc and the close box close a box
    // that has only Yes and No.
    closers_.clear();
    for (const auto& b : buttons) closers_.push_back(b.first);
    closers_.push_back(IDCANCEL);
    defaultId_ = defaultId;
    // The text wraps at half the screen's width; the box grows to fit it.
    const int maxWidth = std::max(300, GetSystemMetrics(SM_CXSCREEN) / 2);
    HDC dc = GetDC(hwnd());
    HGDIOBJ old = SelectObject(dc, font());
    RECT r{0, 0, maxWidth, 0};
    // DT_CALCRECT measures without drawing: r.right and r.bottom become the wrapped text's size
    // within maxWidth.
    DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(hwnd(), dc);
    const int iconSize = GetSystemMetrics(SM_CXICON);
    // The text is at least 120 wide and at least as high as the icon.
    const int textW = std::max<int>(r.right, 120), textH = std::max<int>(r.bottom, iconSize);
    int buttonW = 75;
    // Every button is as wide as the widest caption plus 16, and at least 75.
    for (const auto& b : buttons) buttonW = std::max(buttonW, TextSize(font(), Plain(b.second)).width + 16);
    const int buttonH = TextSize(font(), L"Xg").height + 10;
    // Example: three buttons 75 wide with 8 pixel gaps give 3 * 83 - 8 = 241.
    const int rowW = static_cast<int>(buttons.size()) * (buttonW + 8) - 8;
    // The wider of the icon-and-text row and the button row with 12 pixels on each side.
    const int clientW = std::max(12 + iconSize + 12 + textW + 16, rowW + 24);
    const int clientH = 16 + textH + 16 + buttonH + 12;
    // This box lays its controls out by hand and never calls place; the icon needs no font.
    HWND i = MakeControl(hwnd(), L"STATIC", L"", SS_ICON | WS_VISIBLE, 0, nullptr);
    SendMessageW(i, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, icon)), 0);
    MoveWindow(i, 12, 16, iconSize, iconSize, FALSE);
    HWND t = MakeControl(hwnd(), L"STATIC", text, SS_LEFT | SS_NOPREFIX | WS_VISIBLE, kIdText, font());
    MoveWindow(t, 12 + iconSize + 12, 16, textW + 4, textH, FALSE);
    // The button row is centred in the client width.
    int x = (clientW - rowW) / 2;
    for (const auto& b : buttons) {
        HWND c = MakeControl(hwnd(), L"BUTTON", b.second,
                             (b.first == defaultId ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP | WS_VISIBLE,
                             b.first, font());
        MoveWindow(c, x, 16 + textH + 16, buttonW, buttonH, FALSE);
        x += buttonW + 8;
    }
    RECT frame{0, 0, clientW, clientH};
    AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_DLGMODALFRAME);
    SetWindowPos(hwnd(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
    centre(false);
    // The default button takes the focus, so Enter and Space act on it.
    SetFocus(GetDlgItem(hwnd(), defaultId));
}

// ---------------------------------------------------------------- InputBox

InputBox::InputBox(HWND owner, const std::wstring& caption, const std::wstring& prompt, const std::wstring& initial)
    : WinDialog("input", caption, owner) {
    // Design rectangles for a 360x105 client area.
    add(L"STATIC", prompt, SS_LEFT | SS_NOPREFIX, kIdText, {12, 12, 336, 17});
    // The edit uses kIdList; text() reads it back from there.
    add(L"EDIT", initial, ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER, kIdList, {12, 34, 336, 21});
    add(L"BUTTON", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, {188, 68, 75, 25});
    add(L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, {273, 68, 75, 25});
    place(360, 105);
    centre(false);
}

void InputBox::shown() {
    HWND e = GetDlgItem(hwnd(), kIdList);
    SetFocus(e);
    // Selects the whole initial text, so typing replaces it.
    SendMessageW(e, EM_SETSEL, 0, -1);
}

// Reads the edit after runModal has returned; the window is hidden but still exists.
std::string InputBox::text() const { return WindowText(GetDlgItem(hwnd(), kIdList)); }

// ---------------------------------------------------------------- ListDialog (TISP_CH, TISP_ADR)

ListDialog::ListDialog(HWND owner, const ListChoice& c)
    : WinDialog(c.cardAddress ? "address" : "choice", Caption(c.caption), owner) {
    // lines is the number of rows in the open drop-down, passed through add to place.
    const int lines = c.cardAddress ? 17 : 12;
    HWND list;
    if (c.cardAddress) {
        // The card address layout is compact and has no explanation text.
        list = add(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, kIdList, {56, 40, 144, 21}, lines);
        add(L"BUTTON", UiText(c.okText), BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, {84, 88, 88, 25});
        add(L"BUTTON", UiText(c.cancelText), BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, {68, 128, 121, 25});
    } else {
        add(L"STATIC", UiText(c.text), SS_LEFT | SS_NOPREFIX, kIdText, {12, 16, 464, 49}, 1);
        list = add(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, kIdList, {12, 88, 464, 21}, lines);
        add(L"BUTTON", UiText(c.okText), BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, {200, 128, 88, 25});
        add(L"BUTTON", UiText(c.cancelText), BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, {183, 168, 121, 25});
    }
    // order maps a display position to the index of the original item.
    std::vector<size_t> order(c.items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A sorted list shows its items in text order, whatever order they were added in.
    if (c.sorted)
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return c.items[a].first < c.items[b].first; });
    // pre is the display index of the item at c.preselect; it stays -1 when no item matches, which
    // leaves the list unselected.
    int pre = -1;
    for (size_t k = 0; k < order.size(); ++k) {
        const auto& item = c.items[order[k]];
        // The combo box has no CBS_SORT, so CB_ADDSTRING appends and the display order is the
        // order built here.
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(UiText(item.first).c_str()));
        // values_ is kept in display order, so the index from CB_GETCURSEL looks up the value
        // directly.
        values_.push_back(item.second);
        if (static_cast<int>(order[k]) == c.preselect) pre = static_cast<int>(k);
    }
    SendMessageW(list, CB_SETCURSEL, pre, 0);
    // With no preselection, Ok stays disabled until the operator picks an item.
    EnableWindow(GetDlgItem(hwnd(), IDOK), pre >= 0);
    if (c.cardAddress) place(256, 174);
    else place(488, 210);
    centre(false);
}

void ListDialog::command(int id, int code) {
    if (id == kIdList && code == CBN_SELCHANGE)
        EnableWindow(GetDlgItem(hwnd(), IDOK), SendMessageW(GetDlgItem(hwnd(), kIdList), CB_GETCURSEL, 0, 0) >= 0);
}

void ListDialog::shown() { SetFocus(GetDlgItem(hwnd(), kIdList)); }

// Cancel always closes; Ok closes only when an item is selected.
bool ListDialog::accept(int id) { return id != IDOK || chosen().has_value(); }

std::optional<uint16_t> ListDialog::chosen() const {
    const LRESULT i = SendMessageW(GetDlgItem(hwnd(), kIdList), CB_GETCURSEL, 0, 0);
    // Returns nothing when there is no selection (-1) or the index falls outside values_.
    if (i < 0 || static_cast<size_t>(i) >= values_.size()) return std::nullopt;
    return values_[static_cast<size_t>(i)];
}

// ---------------------------------------------------------------- PortDialog (TISP_RS)

PortDialog::PortDialog(HWND owner, PortDialogModel& model) : WinDialog("port", Caption(model.caption), owner), model_(model) {
    // listWindow_ owns the PortList object; list_ keeps its handle for messages.
    auto list = std::make_unique<PortList>();
    list->create(hwnd());
    list_ = list->hwnd();
    listWindow_ = std::move(list);
    SetWindowLongPtrW(list_, GWLP_ID, kIdList);
    // place sizes the list like any other control, from a 98x124 design rectangle.
    places_.push_back({list_, {14, 8, 98, 124}, 1});
    // The last two slots have no model entry: they are created blank and hidden, but keep their
    // ids.
    const PortDialogCheck* checks[] = {&model.slow, &model.rst, &model.rs485, &model.directRS, nullptr, nullptr};
    for (int i = 0; i < 6; ++i) {
        HWND b = add(L"BUTTON", checks[i] ? UiText(checks[i]->caption) : L"", BS_AUTOCHECKBOX | WS_TABSTOP,
                     kIdChecks + i, {128, 8 + 17 * i, 137, 17});
        if (!checks[i] || !checks[i]->visible) ShowWindow(b, SW_HIDE);
    }
    add(L"BUTTON", UiText(model.scanCaption), BS_PUSHBUTTON | WS_TABSTOP, kIdScan, {14, 139, 98, 25});
    add(L"BUTTON", UiText(model.okCaption), BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, {124, 139, 53, 25});
    add(L"BUTTON", UiText(model.cancelCaption), BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, {184, 139, 88, 25});
    // fill also calls place, so the constructor does not call it.
    fill();
    centre(false);
}

void PortDialog::fill() {
    // The old port buttons are destroyed so that a rescan can change their number.
    for (HWND b : ports_) DestroyWindow(b);
    ports_.clear();
    for (size_t i = 0; i < model_.buttonCaptions.size(); ++i) {
        // WS_GROUP and WS_TABSTOP go on the first button only, so all port buttons form one radio
        // group: Tab enters at the first and the arrow keys move within it.
        HWND b = MakeControl(list_, L"BUTTON", UiText(model_.buttonCaptions[i]),
                             BS_AUTORADIOBUTTON | WS_VISIBLE | (i == 0 ? WS_GROUP | WS_TABSTOP : 0),
                             kIdPort0 + static_cast<int>(i), font());
        // A button is enabled only when buttonEnabled has a true entry at its index; a shorter
        // vector disables the rest.
        EnableWindow(b, i < model_.buttonEnabled.size() && model_.buttonEnabled[i]);
        SendMessageW(b, BM_SETCHECK, static_cast<int>(i) == model_.checked ? BST_CHECKED : BST_UNCHECKED, 0);
        ports_.push_back(b);
    }
    const PortDialogCheck* checks[] = {&model_.slow, &model_.rst, &model_.rs485, &model_.directRS};
    for (int i = 0; i < 4; ++i) {
        HWND b = GetDlgItem(hwnd(), kIdChecks + i);
        SetWindowTextW(b, UiText(checks[i]->caption).c_str());
        SendMessageW(b, BM_SETCHECK, checks[i]->checked ? BST_CHECKED : BST_UNCHECKED, 0);
        // SW_SHOWNA shows a box without activating it.
        ShowWindow(b, checks[i]->visible ? SW_SHOWNA : SW_HIDE);
    }
    ShowWindow(GetDlgItem(hwnd(), kIdScan), model_.scanVisible ? SW_SHOWNA : SW_HIDE);
    // Runs after the visibility is set, so hidden boxes are not measured, and the list has its
    // scaled size before the buttons are laid out inside it.
    place(280, 172);
    // The port buttons: one row of 17 design pixels plus 1 each, from 8 down, 64 wide at least.
    const int check = GetSystemMetrics(SM_CXMENUCHECK) + 6;
    int rowHeight = std::max(scale_.map(0, 17).height, TextSize(font(), L"Xg").height + 2);
    const DesignRect column = scale_.map(DesignRect{8, 8, 64, 0});
    int width = column.width;
    // The column widens to the widest caption plus the check mark.
    for (HWND b : ports_) width = std::max(width, TextSize(font(), Plain(Wide(WindowText(b)))).width + check);
    for (size_t i = 0; i < ports_.size(); ++i)
        MoveWindow(ports_[i], column.x, column.y + static_cast<int>(i) * (rowHeight + 1), width, rowHeight, FALSE);
    RECT r{};
    GetClientRect(list_, &r);
    listHeight_ = r.bottom;
    // Margins above and below plus the rows. Example: 10 ports, column.y 8 and rows of 20 give 16
    // + 210 = 226.
    contentHeight_ = column.y * 2 + static_cast<int>(ports_.size()) * (rowHeight + 1);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    // Range 0..content-1 with a page of the visible height. When the content fits, the page covers
    // the whole range and Windows hides the bar.
    si.nMax = std::max(0, contentHeight_ - 1);
    si.nPage = static_cast<UINT>(std::max(1, listHeight_));
    si.nPos = 0;
    // Set to 0 because the buttons were just placed at their unscrolled positions.
    scroll_ = 0;
    SetScrollInfo(list_, SB_VERT, &si, TRUE);
    InvalidateRect(hwnd(), nullptr, TRUE);
    updateOk();
}

int PortDialog::checkedButton() const {
    // The index of the first checked button, or -1 when none is checked.
    for (size_t i = 0; i < ports_.size(); ++i)
        if (SendMessageW(ports_[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return static_cast<int>(i);
    return -1;
}

void PortDialog::updateOk() {
    // Ok is enabled exactly when one of the port buttons 1..n is both enabled and checked.
    const int c = checkedButton();
    // ports_[c] is in range because checkedButton returns only indices of ports_.
    EnableWindow(GetDlgItem(hwnd(), IDOK), c > 0 && IsWindowEnabled(ports_[static_cast<size_t>(c)]));
}

void PortDialog::scrollTo(int pos) {
    // Example: with content 226 and a list 124 high, the position is clamped to 0..102.
    pos = std::clamp(pos, 0, std::max(0, contentHeight_ - listHeight_));
    if (pos == scroll_) return;
    // Moves the child buttons by the difference: scrolling up gives a positive dy and moves them
    // down.
    ScrollWindowEx(list_, 0, scroll_ - pos, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    scroll_ = pos;
    SetScrollPos(list_, SB_VERT, pos, TRUE);
}

void PortDialog::writeBack() {
    const int c = checkedButton();
    // With no button checked, the model records 0.
    model_.checked = c < 0 ? 0 : c;
    model_.slow.checked = SendMessageW(GetDlgItem(hwnd(), kIdChecks), BM_GETCHECK, 0, 0) == BST_CHECKED;
    model_.rst.checked = SendMessageW(GetDlgItem(hwnd(), kIdChecks + 1), BM_GETCHECK, 0, 0) == BST_CHECKED;
    model_.rs485.checked = SendMessageW(GetDlgItem(hwnd(), kIdChecks + 2), BM_GETCHECK, 0, 0) == BST_CHECKED;
    model_.directRS.checked = SendMessageW(GetDlgItem(hwnd(), kIdChecks + 3), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void PortDialog::shown() {
    const int c = model_.checked;
    // The checked port button takes the focus when the model's index is valid.
    if (c >= 0 && static_cast<size_t>(c) < ports_.size()) SetFocus(ports_[static_cast<size_t>(c)]);
}

void PortDialog::command(int id, int code) {
    if (id >= kIdPort0 && code == BN_CLICKED) {
        // An auto radio button has already changed its check state; only the model and Ok need
        // updating.
        model_.checked = id - kIdPort0;
        updateOk();
    } else if (id == kIdScan && code == BN_CLICKED && model_.rescan) {
        // The rescan keeps the operator's port when it is still listed under the same caption.
        writeBack();
        // rescan changes the model, fill rebuilds the controls from it, and shown puts the focus
        // back on the checked port.
        model_.rescan();
        fill();
        shown();
    }
}

bool PortDialog::accept(int id) {
    // Runs for every closing button, Cancel too, so the model always holds the dialog's state. Ok
    // closes only when model_.okEnabled agrees.
    writeBack();
    return id != IDOK || model_.okEnabled();
}

LRESULT PortDialog::handle(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_VSCROLL) {
        // A line is 18 design pixels scaled, and at least one pixel.
        const int line = std::max(1, scale_.map(0, 18).height);
        switch (LOWORD(wp)) {
            case SB_LINEUP: scrollTo(scroll_ - line); break;
            case SB_LINEDOWN: scrollTo(scroll_ + line); break;
            case SB_PAGEUP: scrollTo(scroll_ - listHeight_); break;
            case SB_PAGEDOWN: scrollTo(scroll_ + listHeight_); break;
            case SB_THUMBTRACK:
            // HIWORD carries the thumb position as a 16-bit value.
            case SB_THUMBPOSITION: scrollTo(HIWORD(wp)); break;
            default: break;
        }
        return 0;
    }
    if (msg == WM_MOUSEWHEEL) {
        // Each 120-unit notch scrolls three lines, and upward (positive) deltas reduce the
        // position. Integer division drops partial notches: a delta of 60 scrolls nothing.
        scrollTo(scroll_ - GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA * 3 * std::max(1, scale_.map(0, 18).height));
        return 0;
    }
    return WinDialog::handle(msg, wp, lp);
}

// ---------------------------------------------------------------- ExpanderDialog (TISP_EXP)

ExpanderDialog::ExpanderDialog(HWND owner, const std::string& caption, const std::vector<ExpanderItem>& items)
    : WinDialog("expanders", Caption(caption), owner, WS_MINIMIZEBOX), items_(items) {
    // A fixed font 13 pixels high at 96 DPI, scaled by MulDiv with rounding: at 144 DPI it is 13 *
    // 144 / 96 = 19.5, which rounds to 20.
    listFont_.reset(MakeFixedFont(MulDiv(13, static_cast<int>(dpi_), 96), false));
    // Four lines fit; the list and the dialog grow by a line's height for each further line, up
    // to 32 lines.
    const int lines = std::min(static_cast<int>(items.size()), 32);
    // Example: 10 items grow the list by 160 - 64 = 96 design pixels; 40 items are capped at 32
    // lines, which gives 448.
    const int grow = lines > 4 ? lines * 16 - 64 : 0;
    HWND list = add(L"LISTBOX", L"",
                    LBS_OWNERDRAWFIXED | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP | WS_BORDER,
                    kIdList, {16, 16, 721, 68 + grow}, 1, listFont_.font());
    add(L"BUTTON", L"&All", BS_PUSHBUTTON | WS_TABSTOP, kIdAll, {746, 16, 72, 25});
    add(L"BUTTON", L"&None", BS_PUSHBUTTON | WS_TABSTOP, kIdNone, {746, 48, 72, 25});
    add(L"BUTTON", L"&Ok", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, {859, 16, 54, 25});
    add(L"BUTTON", L"&Cancel", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, {842, 48, 88, 25});
    const int itemHeight = std::max(16, TextSize(listFont_.font(), L"Xg").height);
    SendMessageW(list, LB_SETITEMHEIGHT, 0, itemHeight);
    // Without LBS_HASSTRINGS the lParam is stored as item data, so each item carries its index
    // into items_, which WM_DRAWITEM reads back.
    for (size_t i = 0; i < items_.size(); ++i) SendMessageW(list, LB_ADDSTRING, 0, static_cast<LPARAM>(i));
    scale_.reset();
    // The design's 16 pixel lines scale with the font's line height.
    place(944, 102 + grow);
    // Centred at a third of the work area, whatever the owner.
    centre(true, true);
}

void ExpanderDialog::toggle(int index) {
    // Ignores -1 (no selection), out-of-range indices and disabled items.
    if (index < 0 || static_cast<size_t>(index) >= items_.size() || !items_[static_cast<size_t>(index)].enabled) return;
    items_[static_cast<size_t>(index)].checked = !items_[static_cast<size_t>(index)].checked;
    // No erase is needed, because each item paints its whole background.
    InvalidateRect(GetDlgItem(hwnd(), kIdList), nullptr, FALSE);
}

void ExpanderDialog::setAll(bool on) {
    // Disabled items keep their state.
    for (auto& it : items_)
        if (it.enabled) it.checked = on;
    InvalidateRect(GetDlgItem(hwnd(), kIdList), nullptr, FALSE);
}

void ExpanderDialog::command(int id, int code) {
    // Only All and None act here; list selection changes are handled in handle and do not reach
    // this method.
    if (code != BN_CLICKED && code != LBN_DBLCLK && code != LBN_SELCHANGE) return;
    if (id == kIdAll) setAll(true);
    else if (id == kIdNone) setAll(false);
}

void ExpanderDialog::writeBack(std::vector<ExpanderItem>& items) const {
    // Copies only the checked flags, over the shorter of the two lengths.
    for (size_t i = 0; i < items.size() && i < items_.size(); ++i) items[i].checked = items_[i].checked;
}

bool ExpanderDialog::previewKey(MSG& m) {
    HWND list = GetDlgItem(hwnd(), kIdList);
    // Space on the list toggles the current item and is consumed, so IsDialogMessageW never sees
    // it.
    if (m.message == WM_KEYDOWN && m.wParam == VK_SPACE && m.hwnd == list) {
        toggle(static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0)));
        return true;
    }
    return WinDialog::previewKey(m);
}

LRESULT ExpanderDialog::handle(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DRAWITEM) {
        const auto& d = *reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        // itemID -1 is the focus of an empty list; nothing is drawn then.
        if (d.itemID == static_cast<UINT>(-1) || d.itemData >= items_.size()) return TRUE;
        const ExpanderItem& it = items_[d.itemData];
        const bool selected = (d.itemState & ODS_SELECTED) != 0;
        FillRect(d.hDC, &d.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        // The box is at most 13 pixels, at most 2 less than the row, and centred vertically.
        // Example: a row 18 high gives box 13 with a top offset of 2.
        const int h = d.rcItem.bottom - d.rcItem.top, box = std::min(13, h - 2);
        RECT b{d.rcItem.left + 2, d.rcItem.top + (h - box) / 2, d.rcItem.left + 2 + box, d.rcItem.top + (h - box) / 2 + box};
        DrawFrameControl(d.hDC, &b, DFC_BUTTON,
                         DFCS_BUTTONCHECK | (it.checked ? DFCS_CHECKED : 0) | (it.enabled ? 0 : DFCS_INACTIVE));
        SetBkMode(d.hDC, TRANSPARENT);
        // Grey for disabled items, and the highlight text colour on a selected row.
        SetTextColor(d.hDC, GetSysColor(!it.enabled ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT t = d.rcItem;
        t.left += box + 6;
        const std::wstring text = UiText(it.text);
        DrawTextW(d.hDC, text.c_str(), -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        if (d.itemState & ODS_FOCUS) DrawFocusRect(d.hDC, &d.rcItem);
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wp) == kIdList && HIWORD(wp) == LBN_SELCHANGE) {
        // A click on an item ticks or unticks it (the keyboard's space too, below).
        HWND list = GetDlgItem(hwnd(), kIdList);
        // Toggles only while the left button is down, so moving the selection with the arrow keys
        // ticks nothing.
        if (GetKeyState(VK_LBUTTON) & 0x8000) toggle(static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0)));
        return 0;
    }
    return WinDialog::handle(msg, wp, lp);
}

// ---------------------------------------------------------------- InfoWindow (TISP_INFO)

InfoWindow::InfoWindow(HWND owner, const InfoText& info) : WinDialog("info", L"Info", owner) {
    // A fixed font 15 pixels high at 96 DPI, scaled to the window's DPI.
    memoFont_.reset(MakeFixedFont(MulDiv(15, static_cast<int>(dpi_), 96), false));
    // Made directly rather than through add, so place never touches it; it is sized by hand below.
    HWND memo = MakeControl(hwnd(), L"EDIT", UiText(info.joined()),
                            ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL | WS_VISIBLE, kIdText,
                            memoFont_.font(), WS_EX_CLIENTEDGE);
    HDC dc = GetDC(memo);
    HGDIOBJ old = SelectObject(dc, memoFont_.get());
    SIZE zero{};
    // The width of "0" serves as the character width for the longest line.
    GetTextExtentPoint32W(dc, L"0", 1, &zero);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(memo, dc);
    // The memo's frame and margins come on top of the text.
    const LRESULT margins = SendMessageW(memo, EM_GETMARGINS, 0, 0);
    // Two edges, the left and right margins, and 4 pixels more.
    const int chrome = 2 * GetSystemMetrics(SM_CXEDGE) + LOWORD(margins) + HIWORD(margins) + 4;
    const int lineHeight = tm.tmHeight + tm.tmExternalLeading;
    // info.longest is a character count, turned into pixels with the width of "0".
    const int longest = static_cast<int>(info.longest) * zero.cx;
    const int lines = static_cast<int>(info.lines.size());
    const int w = std::max(longest + 10, longest + chrome);
    // Example: 20 lines of 18 pixels give the larger of 21 * 18 + 10 = 388 and 360 plus the
    // chrome.
    const int h = std::max((lines + 1) * lineHeight + 10, lines * lineHeight + chrome);
    // The memo fills the client area from its origin.
    MoveWindow(memo, 0, 0, w, h, FALSE);
    RECT frame{0, 0, w, h};
    AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_DLGMODALFRAME);
    SetWindowPos(hwnd(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
    // Centred on the screen, not on the owner.
    centre(true);
    // The caret at the end, nothing selected.
    const int end = GetWindowTextLengthW(memo);
    SendMessageW(memo, EM_SETSEL, end, end);
}

bool InfoWindow::previewKey(MSG& m) {
    if (m.message == WM_KEYDOWN && m.wParam == 'A' && (GetKeyState(VK_CONTROL) & 0x8000)) {
        // Ctrl+A selects the whole text and is consumed.
        SendMessageW(GetDlgItem(hwnd(), kIdText), EM_SETSEL, 0, -1);
        return true;
    }
    if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
        // Esc posts WM_CLOSE, which handle turns into IDCANCEL.
        PostMessageW(hwnd(), WM_CLOSE, 0, 0);
        return true;
    }
    // Other keys skip IsDialogMessageW and reach the memo as plain keystrokes.
    return false;
}

}  // namespace isp::win32
