/*
 * Gathers the Win32 helpers of the native window: converting texts between UTF-8 and the controls'
 * wide strings, building fonts at a DPI, measuring text, turning XPM pictures into 32-bit DIB
 * sections and saving the window as a BMP file. The fixed-pitch font probes candidate faces until
 * one draws every sample character with one advance. WindowBase ties a C++ object to its HWND. The
 * pointer travels through CreateWindowExW's create parameter and is kept in GWLP_USERDATA for
 * message dispatch. For top-level windows it is also kept in a property, which KeyPreviewHook's
 * message hook uses to offer keys to that window first.
 */
#include "app/win32/win_canvas.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

#include "app/shell/display_text.h"
#include "platform/win32/text.h"

namespace isp::win32 {

std::wstring UiText(const std::string& text) {
    std::string shown = DisplayText(text, true);
    std::string crlf;
    for (char c : shown) {
        // Multiline Win32 edit controls break lines only at CR LF, so each LF gets a CR before it.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return Wide(crlf);
}

std::string WindowText(HWND w) {
    const int n = GetWindowTextLengthW(w);
    // The buffer has room for the terminator GetWindowTextW writes, and is then cut back to n
    // characters.
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(w, s.data(), n + 1);
    s.resize(static_cast<size_t>(n));
    return Utf8(s);
}

// MulDiv rounds the result, so 9 points at 96 DPI give 12 pixels.
int PointsToPixels(int points, UINT dpi) { return MulDiv(points, static_cast<int>(dpi), 72); }

UINT WindowDpi(HWND w) {
    // GetDpiForWindow exists from Windows 10 1607 on; older systems report the screen's.
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
        if (auto fn = reinterpret_cast<GetDpiForWindowFn>(
                reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")))) {
            const UINT dpi = fn(w);
            if (dpi != 0) return dpi;
        }
    }
    // Falls back to the screen's LOGPIXELSY, and to 96 if that reads as 0 or less.
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

HFONT MakeUiFont(UINT dpi) {
    NONCLIENTMETRICSW m{};
    m.cbSize = sizeof m;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) {
        LOGFONTW lf{};
        // A negative height asks for the character height, not the cell height.
        lf.lfHeight = -PointsToPixels(9, dpi);
        wcscpy(lf.lfFaceName, L"Tahoma");
        return CreateFontIndirectW(&lf);
    }
    // The metrics are given at the system's DPI; the window may run at another.
    HDC dc = GetDC(nullptr);
    const int systemDpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    // A height of -12 at a system DPI of 96 becomes -18 for a window at 144 DPI.
    if (systemDpi > 0) m.lfMessageFont.lfHeight = MulDiv(m.lfMessageFont.lfHeight, static_cast<int>(dpi), systemDpi);
    return CreateFontIndirectW(&m.lfMessageFont);
}

namespace {

HFONT FixedFace(const wchar_t* face, int pixelHeight, bool bold) {
    LOGFONTW lf{};
    lf.lfHeight = -pixelHeight;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    // FIXED_PITCH is only a request, so DrawsFixedPitch checks what the system actually draws.
    lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    lf.lfQuality = DEFAULT_QUALITY;
    // The zeroed struct keeps the terminator, because at most LF_FACESIZE - 1 characters are
    // copied.
    wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirectW(&lf);
}

// Narrow and wide characters, plain and bold, all with one advance.
bool DrawsFixedPitch(const wchar_t* face) {
    // The first measured width is the reference for both weights, so bold must match plain as
    // well. A zero width also fails.
    bool fixed = true;
    HDC dc = GetDC(nullptr);
    int advance = -1;
    for (bool bold : {false, true}) {
        GdiObject f(FixedFace(face, 20, bold));
        HGDIOBJ old = SelectObject(dc, f.get());
        for (wchar_t c : std::wstring_view(L"iW.M0 ")) {
            SIZE s{};
            GetTextExtentPoint32W(dc, &c, 1, &s);
            if (advance < 0) advance = s.cx;
            if (s.cx != advance || s.cx <= 0) fixed = false;
        }
        SelectObject(dc, old);
    }
    ReleaseDC(nullptr, dc);
    return fixed;
}

// The face fixed-pitch texts are drawn in: "Courier New" when the system draws it fixed pitch,
// else the first of the usual monospaced families that does.
const wchar_t* FixedFaceName() {
    // The faces are probed again on each call, so each MakeFixedFont measures up to six faces.
    for (const wchar_t* face : {L"Courier New", L"DejaVu Sans Mono", L"Liberation Mono", L"Consolas", L"Lucida Console",
                                L"Courier"})
        if (DrawsFixedPitch(face)) return face;
    return L"Courier New";
}

}  // namespace

HFONT MakeFixedFont(int pixelHeight, bool bold) { return FixedFace(FixedFaceName(), pixelHeight, bold); }

PixelSize TextSize(HFONT font, const std::wstring& text, int lines) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    RECT r{0, 0, 0, 0};
    std::wstring shown = text;
    int count = 1;
    for (wchar_t c : text) count += c == L'\n';
    for (; count < lines; ++count) shown += L"\n ";
    // Empty text is measured as a space for its height, but its width is reported as 0.
    if (shown.empty()) shown = L" ";
    DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &r, DT_CALCRECT | DT_LEFT | DT_TOP);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return {text.empty() ? 0 : static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top)};
}

namespace {

// The quoted strings of an XPM text, in order.
std::vector<std::string> Quoted(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    // An unmatched opening quote ends the scan; the text after it is dropped.
    while ((i = text.find('"', i)) != std::string::npos) {
        const size_t end = text.find('"', i + 1);
        if (end == std::string::npos) break;
        out.push_back(text.substr(i + 1, end - i - 1));
        i = end + 1;
    }
    return out;
}

}  // namespace

HBITMAP XpmBitmap(const std::string& xpm, COLORREF background) {
    const std::vector<std::string> q = Quoted(xpm);
    if (q.empty()) return nullptr;
    int w = 0, h = 0, colours = 0, cpp = 0;
    // The header reads "width height colours chars-per-pixel". Only one character per pixel and
    // sizes up to 256 are read, and the strings must cover the header, the colour lines and h
    // rows.
    if (std::sscanf(q[0].c_str(), "%d %d %d %d", &w, &h, &colours, &cpp) != 4) return nullptr;
    if (w <= 0 || h <= 0 || w > 256 || h > 256 || colours <= 0 || cpp != 1 ||
        q.size() < static_cast<size_t>(1 + colours + h))
        return nullptr;
    std::map<char, COLORREF> table;
    for (int i = 1; i <= colours; ++i) {
        const std::string& line = q[static_cast<size_t>(i)];
        if (line.empty()) return nullptr;
        // The key character is at position 0, and the search starts at 1, so a space can itself be
        // a key. Any value but "#rrggbb" takes the background.
        const size_t c = line.find(" c ", 1);
        if (c == std::string::npos) return nullptr;
        const std::string value = line.substr(c + 3);
        COLORREF rgb = background;
        if (value.size() == 7 && value[0] == '#') {
            const unsigned long v = std::strtoul(value.c_str() + 1, nullptr, 16);
            rgb = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        }
        table[line[0]] = rgb;
    }
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A negative height makes the DIB top-down, so row y starts at px[y * w].
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bmp || !bits) return bmp;
    auto* px = static_cast<uint32_t*>(bits);
    for (int y = 0; y < h; ++y) {
        const std::string& row = q[static_cast<size_t>(1 + colours + y)];
        for (int x = 0; x < w; ++x) {
            COLORREF c = background;
            // Short rows and unknown keys take the background.
            if (x < static_cast<int>(row.size())) {
                auto it = table.find(row[static_cast<size_t>(x)]);
                if (it != table.end()) c = it->second;
            }
            // A 32-bit BI_RGB pixel is 0x00RRGGBB in a DWORD, while a COLORREF is 0x00BBGGRR, so
            // the channels are reordered.
            px[y * w + x] = (uint32_t{GetRValue(c)} << 16) | (uint32_t{GetGValue(c)} << 8) | GetBValue(c);
        }
    }
    return bmp;
}

bool SaveWindowPicture(HWND w, const std::wstring& path) {
    RECT r{};
    if (!GetWindowRect(w, &r)) return false;
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores it
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bmp && bits) {
        HGDIOBJ old = SelectObject(mem, bmp);
        // What the window and its controls have drawn, once every pending paint is done.
        RedrawWindow(w, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        HDC wdc = GetWindowDC(w);
        // The window DC covers the frame and caption as well.
        BitBlt(mem, 0, 0, width, height, wdc, 0, 0, SRCCOPY);
        ReleaseDC(w, wdc);
        // Waits until GDI has finished writing the bits before they are read.
        GdiFlush();
        // BMP rows are padded to 4 bytes: a width of 101 gives 303 bytes, stored as 304.
        const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
        const DWORD imageBytes = stride * static_cast<DWORD>(height);
        BITMAPFILEHEADER fh{};
        fh.bfType = 0x4D42;
        // The pixels follow the two headers directly, since a 24-bit BMP has no colour table.
        fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
        fh.bfSize = fh.bfOffBits + imageBytes;
        bi.bmiHeader.biSizeImage = imageBytes;
        // An existing file is overwritten, and no other opener may share it while it is written.
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            DWORD n = 0;
            ok = WriteFile(f, &fh, sizeof fh, &n, nullptr) && WriteFile(f, &bi.bmiHeader, sizeof bi.bmiHeader, &n, nullptr) &&
                 WriteFile(f, bits, imageBytes, &n, nullptr);
            CloseHandle(f);
        }
        SelectObject(mem, old);
        DeleteObject(bmp);
    }
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

}  // namespace isp::win32

namespace isp::win32 {
namespace {
constexpr wchar_t kObjectProperty[] = L"isp.window";
}

WindowBase::~WindowBase() {
    if (hwnd_) {
        // Both links are cut before DestroyWindow, so the messages sent during destruction find no
        // object and go to DefWindowProcW.
        RemovePropW(hwnd_, kObjectProperty);
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

WindowBase* WindowBase::FromTopLevel(HWND w) {
    return w ? static_cast<WindowBase*>(GetPropW(w, kObjectProperty)) : nullptr;
}

bool WindowBase::createWindow(const wchar_t* className, DWORD exStyle, DWORD style, const std::wstring& title,
                              RECT place, HWND parent, HBRUSH background) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &WindowBase::Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = background;
    wc.lpszClassName = className;
    wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    // A second registration of the same class fails, and the result is ignored.
    RegisterClassExW(&wc);  // already registered by an earlier window: the same class
    // hwnd_ is set inside Proc at WM_NCCREATE, before CreateWindowExW returns, so its return value
    // is not needed.
    CreateWindowExW(exStyle, className, title.c_str(), style, place.left, place.top, place.right - place.left,
                    place.bottom - place.top, parent, nullptr, GetModuleHandleW(nullptr), this);
    // Only top-level windows get the property; FromTopLevel looks it up on the root ancestor.
    if (hwnd_ && !(style & WS_CHILD)) SetPropW(hwnd_, kObjectProperty, this);
    return hwnd_ != nullptr;
}

LRESULT WindowBase::handle(UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd_, msg, wp, lp); }

LRESULT CALLBACK WindowBase::Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<WindowBase*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->hwnd_ = w;
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    // Messages sent before WM_NCCREATE find no object and get the default handling.
    auto* self = reinterpret_cast<WindowBase*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (!self) return DefWindowProcW(w, msg, wp, lp);
    // WM_NCDESTROY is the window's last message. After it is handled, the object forgets the
    // handle, so its destructor does not destroy the window again.
    if (msg == WM_NCDESTROY) {
        RemovePropW(w, kObjectProperty);
        const LRESULT r = self->handle(msg, wp, lp);
        SetWindowLongPtrW(w, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        return r;
    }
    return self->handle(msg, wp, lp);
}

HWND MakeControl(HWND parent, const wchar_t* className, const std::wstring& text, DWORD style, int id, HFONT font,
                 DWORD exStyle) {
    // The control starts at 10 x 10 at the origin until its owner places it; the id travels in the
    // HMENU parameter.
    HWND c = CreateWindowExW(exStyle, className, text.c_str(), WS_CHILD | style, 0, 0, 10, 10, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (c && font) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return c;
}

namespace {

LRESULT CALLBACK PreviewProc(int code, WPARAM wp, LPARAM lp) {
    // Only messages being removed from the queue are previewed, so a peeked message is not shown
    // twice. A used key becomes WM_NULL, which the control then ignores.
    if (code == HC_ACTION && wp == PM_REMOVE) {
        MSG* m = reinterpret_cast<MSG*>(lp);
        if (m->hwnd && m->message >= WM_KEYFIRST && m->message <= WM_KEYLAST) {
            if (WindowBase* top = WindowBase::FromTopLevel(GetAncestor(m->hwnd, GA_ROOT))) {
                if (top->previewKey(*m)) {
                    m->message = WM_NULL;
                    m->wParam = 0;
                    m->lParam = 0;
                }
            }
        }
    }
    // The hook handle is ignored by the system.
    return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace

KeyPreviewHook::KeyPreviewHook() {
    // The hook covers only the calling thread, so no module handle is needed.
    hook_ = SetWindowsHookExW(WH_GETMESSAGE, PreviewProc, nullptr, GetCurrentThreadId());
}

KeyPreviewHook::~KeyPreviewHook() {
    if (hook_) UnhookWindowsHookEx(hook_);
}

}  // namespace isp::win32
