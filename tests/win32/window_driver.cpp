// isp-window-driver.exe: drives isp.exe's window from outside, as an operator would, for the
// Wine tests. Steps are the arguments, run in order; the first that fails ends the driver with
// status 1 and a line on stderr that says why.
//
//   window <title part> <seconds>   wait for a shown top-level window whose caption contains the
//                                   text; it becomes the current window
//   dialog <text> <seconds>         wait for a shown top-level window with a control whose text
//                                   contains this text (a message box by its message); it becomes
//                                   the current window
//   click <text> <seconds>          wait until the current window's control with this text
//                                   ('&' marks left out) is shown and enabled, then click it
//   enabled <text> <seconds>        wait until that control is enabled
//   text <class>                    print the text of the current window's first control of
//                                   this window class (the status panel's lines: IspStatusPanel)
//   caption                         print the current window's caption
//   choose <item> <seconds>         wait for the current window's drop-down list to hold this
//                                   item (or one that begins with it), select it and tell the
//                                   window, as a click on it does
//   type <text>                     put the text into the current window's first edit box
//   select <class> <index>          select the line of the current window's first list of this
//                                   window class (the expander list: LISTBOX)
//   key <class> <virtual key>       press and release the key (a number: 32 is the space bar) on
//                                   the first control of this window class
//   close                           ask the current window to close
//   gone <seconds>                  wait until the current window is no longer shown
//   sleep <milliseconds>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The text a window gives for WM_GETTEXT (GetWindowText would read only the caption the system
// keeps for a window of another process).
std::wstring Text(HWND w) {
    DWORD_PTR n = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &n)) return {};
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXT, n + 1, reinterpret_cast<LPARAM>(s.data()), SMTO_ABORTIFHUNG, 5000, &got))
        return {};
    s.resize(static_cast<size_t>(got));
    return s;
}

std::wstring Plain(std::wstring s) {
    std::wstring out;
    for (wchar_t c : s)
        if (c != L'&') out += c;
    return out;
}

std::string Narrow(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring Wide(const char* s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

struct Search {
    std::wstring text;
    std::wstring cls;
    HWND found = nullptr;
};

BOOL CALLBACK FindPart(HWND w, LPARAM lp) {
    auto* s = reinterpret_cast<Search*>(lp);
    if (Plain(Text(w)).find(s->text) != std::wstring::npos) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindTopHolding(HWND w, LPARAM lp) {
    auto* s = reinterpret_cast<Search*>(lp);
    if (!IsWindowVisible(w)) return TRUE;
    Search inner{s->text, {}, nullptr};
    EnumChildWindows(w, FindPart, reinterpret_cast<LPARAM>(&inner));
    if (inner.found) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindTop(HWND w, LPARAM lp) {
    auto* s = reinterpret_cast<Search*>(lp);
    if (IsWindowVisible(w) && Text(w).find(s->text) != std::wstring::npos) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindChild(HWND w, LPARAM lp) {
    auto* s = reinterpret_cast<Search*>(lp);
    if (!s->cls.empty()) {
        wchar_t cls[64] = {};
        GetClassNameW(w, cls, 64);
        if (_wcsicmp(s->cls.c_str(), cls) == 0) {
            s->found = w;
            return FALSE;
        }
        return TRUE;
    }
    if (Plain(Text(w)) == s->text) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

HWND Child(HWND top, const std::wstring& text, const std::wstring& cls = {}) {
    Search s{text, cls, nullptr};
    EnumChildWindows(top, FindChild, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

template <typename F>
bool WaitFor(double seconds, F done) {
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    for (;;) {
        if (done()) return true;
        if (GetTickCount64() > until) return false;
        Sleep(50);
    }
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "window driver: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    HWND current = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        auto arg = [&](int k) -> const char* { return i + k < argc ? argv[i + k] : ""; };
        if (step == "window") {
            Search s{Wide(arg(1)), {}, nullptr};
            if (!WaitFor(std::atof(arg(2)), [&] {
                    s.found = nullptr;
                    EnumWindows(FindTop, reinterpret_cast<LPARAM>(&s));
                    return s.found != nullptr;
                }))
                return Fail("no window \"" + std::string(arg(1)) + "\"");
            current = s.found;
            i += 2;
        } else if (step == "dialog") {
            Search s{Wide(arg(1)), {}, nullptr};
            if (!WaitFor(std::atof(arg(2)), [&] {
                    s.found = nullptr;
                    EnumWindows(FindTopHolding, reinterpret_cast<LPARAM>(&s));
                    return s.found != nullptr;
                }))
                return Fail("no window showing \"" + std::string(arg(1)) + "\"");
            current = s.found;
            i += 2;
        } else if (step == "click" || step == "enabled") {
            HWND c = nullptr;
            if (!WaitFor(std::atof(arg(2)), [&] {
                    c = Child(current, Wide(arg(1)));
                    return c && IsWindowVisible(c) && IsWindowEnabled(c);
                }))
                return Fail("no enabled control \"" + std::string(arg(1)) + "\" in \"" + Narrow(Text(current)) + "\"");
            if (step == "click") PostMessageW(c, BM_CLICK, 0, 0);
            i += 2;
        } else if (step == "text") {
            HWND c = Child(current, L"", Wide(arg(1)));
            if (!c) return Fail("no control of class " + std::string(arg(1)));
            std::printf("%s", Narrow(Text(c)).c_str());
            std::fflush(stdout);
            i += 1;
        } else if (step == "choose") {
            HWND combo = Child(current, L"", L"ComboBox");
            const std::wstring item = Wide(arg(1));
            LRESULT at = CB_ERR;
            if (!combo || !WaitFor(std::atof(arg(2)), [&] {
                    at = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                      reinterpret_cast<LPARAM>(item.c_str()));
                    if (at == CB_ERR)
                        at = SendMessageW(combo, CB_FINDSTRING, static_cast<WPARAM>(-1),
                                          reinterpret_cast<LPARAM>(item.c_str()));
                    return at != CB_ERR;
                }))
                return Fail("no item \"" + std::string(arg(1)) + "\" in a list of \"" + Narrow(Text(current)) + "\"");
            SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
            const int id = GetDlgCtrlID(combo);
            SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
            i += 2;
        } else if (step == "type") {
            HWND edit = Child(current, L"", L"Edit");
            if (!edit) return Fail("no edit box in \"" + Narrow(Text(current)) + "\"");
            const std::wstring text = Wide(arg(1));
            SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
            i += 1;
        } else if (step == "select") {
            HWND list = Child(current, L"", Wide(arg(1)));
            if (!list) return Fail("no control of class " + std::string(arg(1)));
            SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(std::atoi(arg(2))), 0);
            i += 2;
        } else if (step == "key") {
            HWND c = Child(current, L"", Wide(arg(1)));
            if (!c) return Fail("no control of class " + std::string(arg(1)));
            const auto vk = static_cast<WPARAM>(std::atoi(arg(2)));
            const UINT scan = MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC);
            PostMessageW(c, WM_KEYDOWN, vk, 1 | static_cast<LPARAM>(scan) << 16);
            PostMessageW(c, WM_KEYUP, vk, 1 | static_cast<LPARAM>(scan) << 16 | 0xC0000000L);
            Sleep(100);
            i += 2;
        } else if (step == "caption") {
            std::printf("%s\n", Narrow(Text(current)).c_str());
            std::fflush(stdout);
        } else if (step == "close") {
            PostMessageW(current, WM_CLOSE, 0, 0);
        } else if (step == "gone") {
            if (!WaitFor(std::atof(arg(1)), [&] { return !IsWindow(current) || !IsWindowVisible(current); }))
                return Fail("the window \"" + Narrow(Text(current)) + "\" stays");
            i += 1;
        } else if (step == "sleep") {
            Sleep(static_cast<DWORD>(std::atoi(arg(1))));
            i += 1;
        } else {
            return Fail("unknown step " + step);
        }
    }
    return 0;
}
