#pragma once
// The status panel of the native window: draws the panel model as fixed-width character cells,
// each in its attribute's colour and weight, with the progress percentage of the current line
// shading the part not yet done (a mask pen over every pixel row but the first and the last).
// Drawing goes to a bitmap first and reaches the screen in one copy.
#include "app/win32/win_canvas.h"
#include "components/status_panel.h"

namespace isp::win32 {

class WinStatusPanel : public WindowBase {
public:
    explicit WinStatusPanel(StatusPanel& model) : model_(model) {}
    bool create(HWND parent);

    // Colours from the system, the fixed-pitch font at this many points, then AMclear.
    void AMinit(int points, UINT dpi);
    // Measures the font, sets the model's columns and rows from the panel's size, clears.
    void AMclear();
    // The room the design's 84 x 13 cells need in the current font.
    PixelSize designSize() const;
    void refresh();
    // The lines in use, each without its padding and ending in "\r\n" (also the window's text).
    std::wstring text() const;

    const PanelColours& colours() const { return colours_; }
    int charWidth() const { return charWidth_; }
    int lineHeight() const { return lineHeight_; }

protected:
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override;

private:
    void render(HDC dc, int width, int height);

    StatusPanel& model_;
    PanelColours colours_;
    GdiObject font_, bold_;
    int charWidth_ = 8, lineHeight_ = 16;
    PixelSize measured_;
};

}  // namespace isp::win32
