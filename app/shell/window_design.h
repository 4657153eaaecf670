#pragma once
// The window arithmetic that every window front end shares, free of any toolkit: the design
// places of the main window, the one scale per axis that makes every text fit, the start-up
// position, the USB list that grows upwards and the build line of the status bar.
#include <string>
#include <vector>

namespace isp {

struct DesignRect {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool operator==(const DesignRect&) const = default;
};

struct PixelSize {
    int width = 0, height = 0;
    bool operator==(const PixelSize&) const = default;
};

// Each window scales its whole design by one factor per axis, just large enough that every text
// fits its control (so nothing clips and nothing overlaps), never below 1 and never above 3.
class DesignScale {
public:
    static constexpr double kMaxFactor = 3.0;

    // Starts again at 1 x 1.
    void reset() { sx_ = sy_ = 1.0; }
    // A control placed at `design` needs `need` pixels for its text (0 = no need on that axis).
    void need(const DesignRect& design, PixelSize need);
    double sx() const { return sx_; }
    double sy() const { return sy_; }
    // Design pixels to window pixels: both edges are rounded, so neighbours stay neighbours.
    DesignRect map(const DesignRect& design) const;
    PixelSize map(int width, int height) const;

private:
    double sx_ = 1.0, sy_ = 1.0;
};

// The main window's design.
namespace main_design {
constexpr int kClientWidth = 688, kClientHeight = 318;  // the status bar included
constexpr int kStatusBarHeight = 24, kStatusPanel0Width = 456;
constexpr DesignRect kIopen{8, 8, 31, 31}, kIprogram{48, 8, 31, 31}, kIstop{88, 8, 31, 31}, kIinfo{128, 8, 31, 31};
constexpr DesignRect kLver{168, 7, 512, 33};  // two lines of caption
constexpr int kLverLines = 2;
constexpr DesignRect kInfo1{8, 48, 672, 208};
constexpr DesignRect kCBman{8, 256, 233, 17}, kCBdonotscan{8, 273, 233, 17}, kCBdolog{8, 273, 233, 17};
constexpr DesignRect kLBhiddevs{88, 257, 593, 32};
constexpr DesignRect kBclear{520, 272, 73, 19};
constexpr int kHidItemHeight = 14;
// The status panel's design cells: 84 columns of 13 lines (8 x 16 pixel cells in 672 x 208).
constexpr int kPanelColumns = 84, kPanelRows = 13;
}  // namespace main_design

// Where the window starts: horizontally centred (0 when wider than the screen); vertically
// centred, then 200 pixels higher when that leaves room, else at the top.
struct ScreenPoint {
    int x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};
ScreenPoint StartPosition(int screenWidth, int screenHeight, int frameWidth, int frameHeight);

// The USB device list grows upwards from its design place (already mapped to pixels) by one item
// per line beyond the first two, but never above `topLimit` (the top of the buttons' row).
DesignRect HidListPlace(const DesignRect& mapped, int itemHeight, int lineCount, int topLimit);

// The fixed build line of status-bar panel 0.
std::string BuildLineText();

}  // namespace isp
