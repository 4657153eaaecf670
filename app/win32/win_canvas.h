#pragma once
// Drawing helpers of the native window: UTF-8 texts for controls, the fonts, the button pictures
// (XPM resources) as bitmaps, text measurement and the window's picture as a BMP file.
#include <windows.h>

#include <string>

#include "app/shell/window_design.h"

namespace isp::win32 {

// Text of the program or from a device for a control: control characters escaped, bytes that
// are not UTF-8 read as Latin-1, line breaks as "\r\n".
std::wstring UiText(const std::string& text);
// The text of a window as UTF-8.
std::string WindowText(HWND w);

// Owned GDI object, deleted with its owner.
class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(HGDIOBJ h) : h_(h) {}
    ~GdiObject() { reset(); }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    GdiObject(GdiObject&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    GdiObject& operator=(GdiObject&& o) noexcept {
        if (this != &o) { reset(); h_ = o.h_; o.h_ = nullptr; }
        return *this;
    }
    void reset(HGDIOBJ h = nullptr) {
        if (h_) DeleteObject(h_);
        h_ = h;
    }
    HGDIOBJ get() const { return h_; }
    HFONT font() const { return static_cast<HFONT>(h_); }
    HBITMAP bitmap() const { return static_cast<HBITMAP>(h_); }

private:
    HGDIOBJ h_ = nullptr;
};

// The system's message font (the dialogs' and controls' font) at the window's DPI.
HFONT MakeUiFont(UINT dpi);
// "Courier New" asked for as a fixed-pitch font of this pixel height; when what the system gives
// does not draw fixed pitch, the first installed family that does stands in.
HFONT MakeFixedFont(int pixelHeight, bool bold);
// Pixels of a height in points at a DPI.
int PointsToPixels(int points, UINT dpi);
// DPI of a window (96 where the system cannot tell).
UINT WindowDpi(HWND w);

// The room a text needs in a font: the widest line, and the lines' height (at least `lines`).
PixelSize TextSize(HFONT font, const std::wstring& text, int lines = 1);

// A 31 x 31 XPM picture as a bitmap; transparent pixels take `background`. Null when the text is
// not an XPM picture this reader knows (a missing picture draws nothing, the program goes on).
HBITMAP XpmBitmap(const std::string& xpm, COLORREF background);

// Writes the window (frame and caption included) as a 24-bit BMP file. False when it cannot.
bool SaveWindowPicture(HWND w, const std::wstring& path);

}  // namespace isp::win32

namespace isp::win32 {

// A window of the program's own: the object lives as long as its window and receives its
// messages. A top-level window is found from its handle (FromTopLevel), so that the message
// hook can give it every key first.
class WindowBase {
public:
    virtual ~WindowBase();
    WindowBase() = default;
    WindowBase(const WindowBase&) = delete;
    WindowBase& operator=(const WindowBase&) = delete;

    HWND hwnd() const { return hwnd_; }
    // Key preview: true when the key was used and must go no further.
    virtual bool previewKey(MSG& m) { (void)m; return false; }
    static WindowBase* FromTopLevel(HWND w);

protected:
    bool createWindow(const wchar_t* className, DWORD exStyle, DWORD style, const std::wstring& title,
                      RECT place, HWND parent, HBRUSH background);
    virtual LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

private:
    static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
    HWND hwnd_ = nullptr;
};

// A child control of a window made by the program.
HWND MakeControl(HWND parent, const wchar_t* className, const std::wstring& text, DWORD style, int id,
                 HFONT font, DWORD exStyle = 0);

// Installs, for the calling thread, the hook that shows keys to the program's top-level windows
// before the focused control gets them (the window's key preview and the dialogs' Tab, Enter,
// ESC and accelerator keys, in every message loop: the session's waits run the same loop).
class KeyPreviewHook {
public:
    KeyPreviewHook();
    ~KeyPreviewHook();
    KeyPreviewHook(const KeyPreviewHook&) = delete;
    KeyPreviewHook& operator=(const KeyPreviewHook&) = delete;

private:
    HHOOK hook_ = nullptr;
};

}  // namespace isp::win32
