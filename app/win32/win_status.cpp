/*
 * Draws the status panel model into its child window and measures the fixed-pitch fonts that set
 * the model's columns and rows. AMinit measures a character and a line and picks the colours;
 * AMclear then turns the client size into a cell count. A change of client size calls AMclear
 * again. Painting renders the whole panel into a memory bitmap and copies it out in one step. The
 * same lines also serve as the window's text for WM_GETTEXT.
 */
#include "app/win32/win_status.h"

#include <algorithm>

namespace isp::win32 {
namespace {

Rgb ToRgb(COLORREF c) { return {GetRValue(c), GetGValue(c), GetBValue(c)}; }
COLORREF ToColour(Rgb c) { return RGB(c.r, c.g, c.b); }

// One byte of a line as a character: Latin-1, with control bytes shown as a middle dot.
wchar_t Cell(char byte) {
    const auto b = static_cast<unsigned char>(byte);
    // Bytes 0x00 to 0x1F and 0x7F to 0x9F become U+00B7. Every other byte keeps its value as a
    // code point, so 'A' stays 'A' and a line feed byte shows as a dot.
    if (b < 0x20 || (b >= 0x7F && b < 0xA0)) return 0xB7;
    return b;
}

}  // namespace

bool WinStatusPanel::create(HWND parent) {
    return createWindow(L"IspStatusPanel", 0, WS_CHILD | WS_VISIBLE, L"", RECT{0, 0, 10, 10}, parent, nullptr);
}

void WinStatusPanel::AMinit(int points, UINT dpi) {
    colours_ = MakePanelColours(ToRgb(GetSysColor(COLOR_BTNFACE)), ToRgb(GetSysColor(COLOR_BTNTEXT)));
    // One pixel size is used for both fonts, so bold and regular cells line up.
    const int pixels = PointsToPixels(points, dpi);
    font_.reset(MakeFixedFont(pixels, false));
    bold_.reset(MakeFixedFont(pixels, true));
    // Measured on a screen DC, because the panel window may not exist yet.
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font_.get());
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SIZE space{};
    GetTextExtentPoint32W(dc, L" ", 1, &space);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // A line is as high as the font's cell plus its leading, so that lines neither touch nor
    // overlap in any font.
    charWidth_ = std::max<int>(1, space.cx);
    lineHeight_ = std::max<int>(1, tm.tmHeight + tm.tmExternalLeading);
}

PixelSize WinStatusPanel::designSize() const {
    // The pixel size of kPanelColumns x kPanelRows cells, for example 672 x 208 if the cells are 8
    // x 16.
    return {main_design::kPanelColumns * charWidth_, main_design::kPanelRows * lineHeight_};
}

void WinStatusPanel::AMclear() {
    RECT r{};
    GetClientRect(hwnd(), &r);
    // Whole cells only, capped at the model's limits: a 700 pixel wide panel with 8 pixel
    // characters gives 87 columns, then the cap applies.
    model_.setGeometry(std::min<int>(r.right / charWidth_, StatusPanel::kMaxColumns),
                       std::min<int>(r.bottom / lineHeight_, StatusPanel::kMaxRows));
    refresh();
}

void WinStatusPanel::refresh() {
    // Paints nothing before the window exists.
    if (hwnd()) InvalidateRect(hwnd(), nullptr, FALSE);
}

std::wstring WinStatusPanel::text() const {
    std::wstring out;
    for (int i = 0; i < model_.count(); ++i) {
        std::string line = model_.line(i);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        for (char c : line) out += Cell(c);
        out += L"\r\n";
    }
    return out;
}

void WinStatusPanel::render(HDC dc, int width, int height) {
    GdiObject background(CreateSolidBrush(ToColour(colours_.background)));
    RECT all{0, 0, width, height};
    // Fills every pixel, which is why WM_ERASEBKGND can skip erasing.
    FillRect(dc, &all, static_cast<HBRUSH>(background.get()));
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = SelectObject(dc, font_.get());
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // Centres the font cell in the line: a 16 pixel line with a 14 pixel font starts text 1 pixel
    // down.
    const int offset = (lineHeight_ - tm.tmHeight) / 2;
    const int current = model_.count() - 1;
    for (int i = 0; i < model_.count(); ++i) {
        const std::string& line = model_.line(i);
        const int y = i * lineHeight_;
        // Only the last line can carry a progress bar, and only when its percentage is 0 or more;
        // it is drawn in one colour and weight.
        if (i == current && model_.barPercentage() >= 0) {
            std::wstring s;
            for (char c : line) s += Cell(c);
            SelectObject(dc, font_.get());
            SetTextColor(dc, ToColour(colours_.text));
            TextOutW(dc, 0, y + offset, s.c_str(), static_cast<int>(s.size()));
            // The shading starts at the done part's end: on a 600 pixel panel at 25 % it starts at
            // x = 150, and at 100 % from equals width, so nothing is shaded.
            const int from = width * model_.barPercentage() / 100;
            if (from < width) {
                GdiObject pen(CreatePen(PS_SOLID, 1, ToColour(colours_.shade)));
                HGDIOBJ oldPen = SelectObject(dc, pen.get());
                // R2_MASKPEN ANDs the shade colour with the pixels already drawn, so the text
                // under the undone part stays visible but darker.
                const int oldRop = SetROP2(dc, R2_MASKPEN);
                for (int row = 1; row < lineHeight_ - 1; ++row) {
                    MoveToEx(dc, from, y + row, nullptr);
                    LineTo(dc, width, y + row);
                }
                SetROP2(dc, oldRop);
                SelectObject(dc, oldPen);
            }
            continue;
        }
        const auto& attrs = model_.attrs(i);
        for (size_t k = 0; k < line.size(); ++k) {
            // Spaces are skipped, because the background is already filled.
            if (line[k] == ' ') continue;
            const uint8_t a = attrs[k];
            SelectObject(dc, AttrBold(a) ? bold_.get() : font_.get());
            SetTextColor(dc, ToColour(AttrColour(colours_, a)));
            const wchar_t c = Cell(line[k]);
            // Each character is drawn at its own cell, so proportional spacing in the font cannot
            // shift the columns.
            TextOutW(dc, static_cast<int>(k) * charWidth_, y + offset, &c, 1);
        }
    }
    SelectObject(dc, oldFont);
}

LRESULT WinStatusPanel::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_ERASEBKGND: return 1;  // the paint covers every pixel
        case WM_PRINTCLIENT:
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            // WM_PRINTCLIENT brings its DC in wp and has no BeginPaint or EndPaint.
            HDC dc = msg == WM_PAINT ? BeginPaint(hwnd(), &ps) : reinterpret_cast<HDC>(wp);
            RECT r{};
            GetClientRect(hwnd(), &r);
            HDC mem = CreateCompatibleDC(dc);
            // At least 1 x 1 pixels, so a zero-sized panel still gets a valid bitmap.
            GdiObject bmp(CreateCompatibleBitmap(dc, std::max<LONG>(1, r.right), std::max<LONG>(1, r.bottom)));
            HGDIOBJ old = SelectObject(mem, bmp.get());
            render(mem, r.right, r.bottom);
            BitBlt(dc, 0, 0, r.right, r.bottom, mem, 0, 0, SRCCOPY);
            SelectObject(mem, old);
            DeleteDC(mem);
            if (msg == WM_PAINT) EndPaint(hwnd(), &ps);
            return 0;
        }
        case WM_SIZE: {
            // A new size is measured again (and clears the panel); the same size keeps the lines.
            const PixelSize size{LOWORD(lp), HIWORD(lp)};
            // MoveWindow to the same size keeps the lines; only a real change clears the model.
            if (!(size == measured_)) {
                measured_ = size;
                AMclear();
            }
            return 0;
        }
        // The length is the same text that WM_GETTEXT returns, without the terminating null.
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(text().size());
        case WM_GETTEXT: {
            // The panel's lines as its window text, for tools that read windows (and tests).
            const std::wstring t = text();
            // wp is the buffer size in characters including the null, so at most wp - 1 characters
            // are copied; a zero-sized buffer gets nothing.
            if (wp == 0) return 0;
            const size_t n = std::min<size_t>(t.size(), static_cast<size_t>(wp) - 1);
            auto* out = reinterpret_cast<wchar_t*>(lp);
            std::copy_n(t.data(), n, out);
            out[n] = L'\0';
            return static_cast<LRESULT>(n);
        }
        default: return WindowBase::handle(msg, wp, lp);
    }
}

}  // namespace isp::win32
