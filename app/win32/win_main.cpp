/*
 * Builds and runs the main native window. The constructor creates every child control and fonts
 * scaled to the window's DPI. It also adds the button tooltips and a HID device notification, then
 * lays everything out through a DesignScale and applies the default command state. The shell
 * drives the window through applyCommands, setHidList, setOptions and the text setters. The window
 * answers through its std::function members, and clicks and shortcuts pass only if the last
 * CommandState allows them. Closing hides the window and sets closed_, which the outer loop polls.
 */
#include "app/win32/win_main.h"

#include <commctrl.h>
#include <dbt.h>

#include <algorithm>

#include "app/resources/button_pictures.h"
#include "engine/context.h"
#include "platform/win32/text.h"

namespace isp::win32 {
namespace {

// The device interface class of HID devices: arrivals and removals of USB modules are announced
// to the window for it.
constexpr GUID kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// Used both to create the window and by layout's AdjustWindowRectEx, so the frame computed for a
// client size matches the real window; with no sizing frame or maximize box, only layout sets the
// size.
constexpr DWORD kMainStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

// The picture buttons; their window texts (never drawn) name them for tools that read windows.
struct ButtonInfo {
    int id;
    Command command;
    // The suffix of the picture resource names: applyCommands puts IA_ or II_ in front, giving for
    // example IA_prog or II_stop.
    const char* word;
    const wchar_t* name;
    // The tooltip text; ids, names and hints are static literals that live as long as the program.
    const wchar_t* hint;
};
// Kept in id order from kIdOpen: setPicture, drawButton and applyCommands index four-element
// arrays by id - kIdOpen, so the order and count here must match the ids.
constexpr ButtonInfo kButtons[] = {{kIdOpen, Command::Open, "open", L"Open", L"Open file (Ctrl+O)"},
                                   {kIdProgram, Command::Program, "prog", L"Program", L"Program (Ctrl+P)"},
                                   {kIdStop, Command::Stop, "stop", L"Stop", L"Stop (ESC)"},
                                   {kIdInfo, Command::Info, "info", L"Info", L"Info (Ctrl+I)"}};

}  // namespace

WinMainWindow::WinMainWindow(StatusPanel& panel, const IResources& resources)
    : resources_(resources), panel_(panel) {
    // The 700 x 380 rectangle is only a first size; layout later sets the frame from the scaled
    // client size.
    createWindow(L"IspMainWindow", WS_EX_CONTROLPARENT, kMainStyle, L"ISP", RECT{0, 0, 700, 380}, nullptr,
                 reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    HWND w = hwnd();
    // If creation failed nothing else is built, and the object stays without a handle.
    if (!w) return;
    const UINT dpi = WindowDpi(w);
    uiFont_.reset(MakeUiFont(dpi));
    // Heights are given for 96 DPI and scaled with rounding: at 144 DPI the caption font is
    // MulDiv(15, 144, 96) = 22.5, so 23 pixels.
    captionFont_.reset(MakeFixedFont(MulDiv(15, static_cast<int>(dpi), 96), true));
    listFont_.reset(MakeFixedFont(MulDiv(12, static_cast<int>(dpi), 96), false));
    const HFONT ui = uiFont_.font();
    // The buttons are created in kButtons order and are owner drawn, so their faces come from
    // WM_DRAWITEM and drawButton.
    for (const auto& b : kButtons) MakeControl(w, L"BUTTON", b.name, BS_OWNERDRAW | WS_VISIBLE, b.id, ui);
    MakeControl(w, L"STATIC", L"", SS_CENTER | SS_NOPREFIX | WS_VISIBLE, kIdCaption, captionFont_.font());
    panel_.create(w);
    // Created without WS_VISIBLE; applyCommands later shows or hides the manual box from the
    // command state.
    MakeControl(w, L"BUTTON", L"&Manual program select", BS_AUTOCHECKBOX | WS_TABSTOP, kIdManual, ui);
    MakeControl(w, L"BUTTON", L"Do &not scan COM ports", BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, kIdDoNotScan,
                ui);
    MakeControl(w, L"BUTTON", L"&Logging", BS_AUTOCHECKBOX | WS_TABSTOP, kIdLogging, ui);
    MakeControl(w, L"LISTBOX", L"", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, kIdHidList,
                listFont_.font());
    // Each item is as high as a digit in the list font, but never less than 14 pixels.
    SendMessageW(control(kIdHidList), LB_SETITEMHEIGHT, 0, std::max<LPARAM>(14, TextSize(listFont_.font(), L"0").height));
    // Stays disabled until setHidList or applyCommands finds it visible and the state takes input.
    EnableWindow(control(kIdHidList), FALSE);
    MakeControl(w, L"EDIT", L"", ES_MULTILINE | ES_READONLY | WS_VSCROLL, kIdLog, ui, WS_EX_CLIENTEDGE);
    MakeControl(w, L"BUTTON", L"&Clear log", BS_PUSHBUTTON, kIdClear, ui);
    HWND bar = MakeControl(w, STATUSCLASSNAMEW, L"", WS_VISIBLE | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER,
                           kIdStatusBar, ui);
    (void)bar;
    // The hints of the picture buttons.
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, w, nullptr, GetModuleHandleW(nullptr),
                               nullptr);
    for (const auto& b : kButtons) {
        TOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        // TTF_IDISHWND makes uId the button's own handle, and TTF_SUBCLASS lets the tooltip watch
        // that button's mouse messages, so the window need not relay them.
        ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        ti.hwnd = w;
        ti.uId = reinterpret_cast<UINT_PTR>(control(b.id));
        ti.lpszText = const_cast<wchar_t*>(b.hint);
        SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    }
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kHidInterfaceClass;
    // A null result is kept: hearsHidChanges then reports false, and handle still reacts to
    // DBT_DEVNODES_CHANGED.
    hidNotify_ = RegisterDeviceNotificationW(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    // Must come before layout, which asks the panel for designSize, and that size depends on the
    // character width and line height measured here.
    panel_.AMinit(10, dpi);
    setStatusBarText(0, Wide(BuildLineText()));
    layout();
    // Comes after layout because it reads the panel's client size that layout has just set.
    panel_.AMclear();
    // Applies the default-constructed state, which loads the pictures and sets which buttons are
    // visible and enabled.
    applyCommands(state_);
}

WinMainWindow::~WinMainWindow() {
    // The notification is unregistered only if registration succeeded.
    if (hidNotify_) UnregisterDeviceNotification(hidNotify_);
    if (tooltip_) DestroyWindow(tooltip_);
}

void WinMainWindow::layout() {
    using namespace main_design;
    HWND w = hwnd();
    const HFONT ui = uiFont_.font();
    // The check box mark's width plus a 6 pixel gap, added to each check box label's width.
    const int check = GetSystemMetrics(SM_CXMENUCHECK) + 6;
    // scale_ is cleared and then given the pixel sizes that the caption, the panel and the two
    // check boxes need. Every place is mapped only after that, so the mapped rectangles follow the
    // current fonts.
    scale_.reset();
    scale_.need(kLver, {0, TextSize(captionFont_.font(), L" ", kLverLines).height});
    scale_.need(kInfo1, panel_.designSize());
    for (const auto& [id, place] : {std::pair{kIdManual, kCBman}, std::pair{kIdDoNotScan, kCBdonotscan}}) {
        const PixelSize t = TextSize(ui, UiText(WindowText(control(id))));
        // A check box gets its label's height plus 2 pixels, but at least 13.
        scale_.need(place, {t.width + check, std::max(t.height + 2, 13)});
    }
    const struct {
        int id;
        DesignRect place;
    } places[] = {{kIdOpen, kIopen}, {kIdProgram, kIprogram}, {kIdStop, kIstop}, {kIdInfo, kIinfo},
                  {kIdCaption, kLver}, {kIdManual, kCBman}, {kIdDoNotScan, kCBdonotscan}, {kIdLogging, kCBdolog},
                  {kIdHidList, kLBhiddevs}, {kIdClear, kBclear}, {kIdLog, kInfo1}};
    // MoveWindow is called without repainting, because the whole window is resized at the end and
    // repaints then.
    for (const auto& p : places) {
        const DesignRect r = scale_.map(p.place);
        MoveWindow(control(p.id), r.x, r.y, r.width, r.height, FALSE);
    }
    // The status panel and the log edit share the kInfo1 place.
    const DesignRect panel = scale_.map(kInfo1);
    MoveWindow(panel_.hwnd(), panel.x, panel.y, panel.width, panel.height, FALSE);
    const PixelSize client = scale_.map(kClientWidth, kClientHeight);
    // Only the height of the mapped 0 x kStatusBarHeight size is used; the bar spans the full
    // client width along the bottom.
    const int barHeight = scale_.map(0, kStatusBarHeight).height;
    MoveWindow(control(kIdStatusBar), 0, client.height - barHeight, client.width, barHeight, FALSE);
    // Part 0 has a fixed scaled width, and -1 lets part 1 run to the bar's right edge.
    int parts[2] = {scale_.map(kStatusPanel0Width, 0).width, -1};
    SendMessageW(control(kIdStatusBar), SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
    RECT frame{0, 0, client.width, client.height};
    // Turns the wanted client size into the outer frame size for this style, so that the client
    // area comes out exactly client.width x client.height.
    AdjustWindowRectEx(&frame, kMainStyle, FALSE, WS_EX_CONTROLPARENT);
    SetWindowPos(w, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
}

// Uses the outer window size, so it must run after layout has sized the frame.
void WinMainWindow::placeOnScreen() {
    RECT r{};
    GetWindowRect(hwnd(), &r);
    const ScreenPoint at = StartPosition(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                         r.right - r.left, r.bottom - r.top);
    SetWindowPos(hwnd(), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void WinMainWindow::show() {
    ShowWindow(hwnd(), SW_SHOW);
    UpdateWindow(hwnd());
}

void WinMainWindow::setPicture(int id, const std::string& name) {
    // Assumes id is one of the four picture buttons: kIdStop gives 103 - 101 = 2.
    const int i = id - kIdOpen;
    // The bitmap is reloaded only when the name changes, so reapplying the same state costs no
    // resource lookup.
    if (pictureNames_[i] != name) {
        pictureNames_[i] = name;
        std::string bytes;
        // A name that is not found leaves the slot empty; drawButton then paints only the button
        // face.
        pictures_[i].reset(resources_.find(name, bytes) ? XpmBitmap(bytes, GetSysColor(COLOR_BTNFACE)) : nullptr);
    }
    // Always repaints, even when the picture is unchanged.
    InvalidateRect(control(id), nullptr, TRUE);
}

void WinMainWindow::drawButton(const DRAWITEMSTRUCT& d) {
    FillRect(d.hDC, &d.rcItem, GetSysColorBrush(COLOR_BTNFACE));
    const int i = static_cast<int>(d.CtlID) - kIdOpen;
    // Only ids kIdOpen to kIdInfo have pictures; any other id, or an empty slot, gets just the
    // face colour.
    if (i < 0 || i > 3 || !pictures_[i].get()) return;
    BITMAP bm{};
    GetObjectW(pictures_[i].get(), sizeof bm, &bm);
    HDC mem = CreateCompatibleDC(d.hDC);
    HGDIOBJ old = SelectObject(mem, pictures_[i].get());
    // A pressed button shifts its picture one pixel right and down: a 40 pixel wide button with a
    // 32 pixel bitmap draws at x = 4, or x = 5 while pressed.
    const int pressed = (d.itemState & ODS_SELECTED) ? 1 : 0;
    const int x = (d.rcItem.right - d.rcItem.left - bm.bmWidth) / 2 + pressed;
    const int y = (d.rcItem.bottom - d.rcItem.top - bm.bmHeight) / 2 + pressed;
    BitBlt(d.hDC, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

void WinMainWindow::command(Command c) {
    // A click or shortcut of an inactive or hidden button does nothing.
    if (!state_.allowed(c)) return;
    // An allowed command with no handler connected is dropped.
    if (onCommand) onCommand(c);
}

void WinMainWindow::applyCommands(const CommandState& s) {
    // Stored first, because command, setHidList and the check box enabling below all test this
    // state.
    state_ = s;
    // The same order as kButtons and the ids, so states[b.id - kIdOpen] picks each button's own
    // state.
    const ButtonState* states[] = {&s.open, &s.program, &s.stop, &s.info};
    for (const auto& b : kButtons) {
        const ButtonState& st = *states[b.id - kIdOpen];
        setPicture(b.id, std::string(st.active ? "IA_" : "II_") + b.word);
        EnableWindow(control(b.id), s.allowed(b.command));
        // SW_SHOWNA shows a control without activating it, so focus stays where it was.
        ShowWindow(control(b.id), st.visible ? SW_SHOWNA : SW_HIDE);
    }
    ShowWindow(control(kIdManual), s.manVisible ? SW_SHOWNA : SW_HIDE);
    ShowWindow(control(kIdDoNotScan), s.doNotScanVisible ? SW_SHOWNA : SW_HIDE);
    EnableWindow(control(kIdManual), s.takesInput());
    EnableWindow(control(kIdDoNotScan), s.takesInput());
    HWND list = control(kIdHidList);
    // The HID list takes input only while it is shown.
    EnableWindow(list, s.takesInput() && IsWindowVisible(list));
}

void WinMainWindow::setFirmwareCaption(const std::wstring& text) { SetWindowTextW(control(kIdCaption), text.c_str()); }

void WinMainWindow::setStatusBarText(int panel, const std::wstring& text) {
    // Any panel number other than 0 writes to the second part.
    SendMessageW(control(kIdStatusBar), SB_SETTEXTW, panel == 0 ? 0 : 1, reinterpret_cast<LPARAM>(text.c_str()));
}

void WinMainWindow::setHidList(const std::vector<std::wstring>& lines, bool visible) {
    HWND list = control(kIdHidList);
    std::vector<std::wstring> old;
    // The current items are read back so the list can be compared with the new lines.
    const int n = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        // LB_GETTEXTLEN leaves out the terminating null, so one extra character is reserved and
        // trimmed off afterwards.
        std::wstring s(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(s.data()));
        s.resize(s.size() - 1);
        old.push_back(s);
    }
    // The list is rebuilt only when its lines change, so a repeated update keeps the user's
    // selection and scroll position.
    if (old != lines) {
        SendMessageW(list, LB_RESETCONTENT, 0, 0);
        for (const auto& l : lines) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(l.c_str()));
    }
    const int itemHeight = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    // The list grows upwards over the status panel, as far as there is room.
    const DesignRect place = HidListPlace(scale_.map(main_design::kLBhiddevs), itemHeight,
                                          static_cast<int>(lines.size()), scale_.map(DesignRect{0, 8, 0, 0}).y);
    MoveWindow(list, place.x, place.y, place.width, place.height, TRUE);
    ShowWindow(list, visible ? SW_SHOWNA : SW_HIDE);
    EnableWindow(list, visible && state_.takesInput());
    // Raised to the top of the sibling order so it paints over the status panel it grows into.
    if (visible) SetWindowPos(list, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

int WinMainWindow::hidSelection() const {
    const LRESULT r = SendMessageW(control(kIdHidList), LB_GETCURSEL, 0, 0);
    // Returns -1 when nothing is selected.
    return r == LB_ERR ? -1 : static_cast<int>(r);
}

void WinMainWindow::setOptions(bool manual, bool doNotScan) {
    // BM_SETCHECK does not send BN_CLICKED, so setting the boxes from the shell does not call
    // onManualSelect or onDoNotScan back.
    SendMessageW(control(kIdManual), BM_SETCHECK, manual ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageW(control(kIdDoNotScan), BM_SETCHECK, doNotScan ? BST_CHECKED : BST_UNCHECKED, 0);
}

void WinMainWindow::focusDoNotScan() {
    // Focus goes only to a visible box; otherwise the call does nothing.
    if (IsWindowVisible(control(kIdDoNotScan))) SetFocus(control(kIdDoNotScan));
}

bool WinMainWindow::previewKey(MSG& m) {
    // Returning false lets the message go on to normal dispatch; true means it was used here.
    if (m.message != WM_KEYDOWN) return false;
    // The high bit of GetKeyState is set while Ctrl is held down.
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    int code = 0;
    if (m.wParam == VK_ESCAPE) code = 27;
    else if (ctrl && m.wParam == 'I') code = 9;
    else if (ctrl && m.wParam == 'O') code = 15;
    else if (ctrl && m.wParam == 'P') code = 16;
    else if (m.wParam == VK_RETURN && m.hwnd == control(kIdHidList)) {
        // Enter is taken here only when the HID list has focus; elsewhere it goes on to normal
        // handling.
        if (onHidChosen) onHidChosen();
        return true;
    }
    Command c;
    // Keys without a code, and codes that CommandForKey does not map, fall through; mapped ones
    // still pass the allowed check in command.
    if (code == 0 || !CommandForKey(code, c)) return false;
    command(c);
    return true;
}

LRESULT WinMainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND: {
            const int id = LOWORD(wp), code = HIWORD(wp);
            for (const auto& b : kButtons)
                if (id == b.id && code == BN_CLICKED) command(b.command);
            if (id == kIdManual && code == BN_CLICKED && onManualSelect)
                onManualSelect(SendMessageW(control(kIdManual), BM_GETCHECK, 0, 0) == BST_CHECKED);
            if (id == kIdDoNotScan && code == BN_CLICKED && onDoNotScan)
                onDoNotScan(SendMessageW(control(kIdDoNotScan), BM_GETCHECK, 0, 0) == BST_CHECKED);
            // Clearing the log needs no shell involvement.
            if (id == kIdClear && code == BN_CLICKED) SetWindowTextW(control(kIdLog), L"");
            // A double click chooses a device; a single click only moves the selection.
            if (id == kIdHidList && code == LBN_DBLCLK && onHidChosen) onHidChosen();
            return 0;
        }
        case WM_DEVICECHANGE:
            // Without the registration (a system that refuses it) the broadcast of a changed device
            // tree still comes.
            if ((wp == DBT_DEVICEARRIVAL || wp == DBT_DEVICEREMOVECOMPLETE || wp == DBT_DEVNODES_CHANGED) &&
                onDeviceChange)
                onDeviceChange();
            // TRUE lets every device change through.
            return TRUE;
        case WM_DRAWITEM: drawButton(*reinterpret_cast<DRAWITEMSTRUCT*>(lp)); return TRUE;
        case WM_CTLCOLORSTATIC:
            // The firmware caption stays readable while the window's content is locked.
            SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_BTNFACE));
            SetTextColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_BTNTEXT));
            // The returned brush is a system brush, which the window must not delete.
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        case WM_CLOSE:
            // Returning 0 without calling the default handler keeps the window open.
            if (canClose && !canClose()) return 0;  // refused silently while a session runs
            if (onClose) onClose();
            closed_ = true;
            // The window is hidden, not destroyed; closed_ ends WinUi::run's loop, and the handle
            // lives until the object goes.
            ShowWindow(hwnd(), SW_HIDE);
            return 0;
        default: return WindowBase::handle(msg, wp, lp);
    }
}

}  // namespace isp::win32
