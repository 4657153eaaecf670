/*
 * Holds the window arithmetic that needs no toolkit. DesignScale gathers each control's text needs
 * into one factor per axis and maps design rectangles to pixels with it. The free functions place
 * the window on the screen and the USB list above its design place, and give the build line.
 */
#include "app/shell/window_design.h"

#include <algorithm>
#include <cmath>

#ifndef ISP_VERSION
#define ISP_VERSION "0"
#endif

namespace isp {

// The factor only grows, and is capped at kMaxFactor. A control 233 wide that needs 300 pixels
// raises sx to about 1.288.
void DesignScale::need(const DesignRect& design, PixelSize need) {
    if (need.width > 0 && design.width > 0)
        sx_ = std::min(kMaxFactor, std::max(sx_, double(need.width) / design.width));
    if (need.height > 0 && design.height > 0)
        sy_ = std::min(kMaxFactor, std::max(sy_, double(need.height) / design.height));
}

DesignRect DesignScale::map(const DesignRect& d) const {
    // Both edges are rounded rather than the size. At 1.5, x 8 and width 31 give x0 12 and x1 59,
    // so the width is 47.
    const int x0 = int(std::lround(d.x * sx_)), y0 = int(std::lround(d.y * sy_));
    const int x1 = int(std::lround(d.right() * sx_)), y1 = int(std::lround(d.bottom() * sy_));
    return {x0, y0, x1 - x0, y1 - y0};
}

PixelSize DesignScale::map(int width, int height) const {
    return {int(std::lround(width * sx_)), int(std::lround(height * sy_))};
}

ScreenPoint StartPosition(int screenWidth, int screenHeight, int frameWidth, int frameHeight) {
    int top = (screenHeight - frameHeight) / 2;
    // On a 768-pixel screen with a 318-pixel frame, the centre top is 225, so the window starts at
    // 25; a centre top of 199 or less gives 0.
    top = top > 199 ? top - 200 : 0;
    return {std::max(0, (screenWidth - frameWidth) / 2), top};
}

DesignRect HidListPlace(const DesignRect& mapped, int itemHeight, int lineCount, int topLimit) {
    // For 5 lines with 14-pixel items, the list is 42 pixels taller than its design. It is then
    // cut to end above topLimit, keeping its bottom edge.
    int h = std::max(mapped.height, itemHeight * (lineCount - 2) + mapped.height);
    h = std::min(h, mapped.bottom() - 1 - topLimit);
    return {mapped.x, mapped.bottom() - h, mapped.width, h};
}

std::string BuildLineText() { return " isp firmware updater, version " ISP_VERSION; }

}  // namespace isp
