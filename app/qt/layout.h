#pragma once
// Pixel layouts of the Qt windows over the shared DesignScale. The design places every control at fixed pixels; with the
// running system's fonts a text may need more room. A window therefore scales its whole design
// by one factor per axis, just large enough that every text fits, so that nothing clips and
// nothing overlaps.
#include <QFont>
#include <QRect>

#include <string>
#include <vector>

#include "app/shell/window_design.h"

class QWidget;

namespace isp {

struct Place {
    QWidget* widget;
    QRect design;  // left, top, width, height in design pixels
    int lines = 1;  // lines of text the control is designed to show
};

class DesignLayout {
public:
    void add(QWidget* w, int x, int y, int width, int height, int lines = 1) {
        places_.push_back({w, QRect(x, y, width, height), lines});
    }
    // Changes the design size of a control that was added (a list that grows with its lines).
    void setSize(QWidget* w, int width, int height) {
        for (Place& p : places_)
            if (p.widget == w) p.design.setSize(QSize(width, height));
    }
    // Computes the factors from the widgets' needs, then places every widget.
    void apply();
    double sx() const { return scale_.sx(); }
    double sy() const { return scale_.sy(); }
    QRect map(const QRect& design) const;
    QSize map(int width, int height) const;
    const std::vector<Place>& places() const { return places_; }

    // The room a control's text needs (width, height), a label's for at least the given number
    // of lines; the status panel's for its design cells; an empty size for controls without text.
    static QSize Needed(QWidget* w, int lines = 1);

private:
    std::vector<Place> places_;
    DesignScale scale_;
};

// "Courier New" asked for as a fixed-pitch typewriter font; when it does not draw fixed pitch
// (missing, or replaced by a proportional family), the first family that does stands in.
// pixelSize > 0 sets pixels, otherwise pointSize sets points.
QFont FixedPitchFont(int pointSize, int pixelSize = 0, bool bold = false);

// Text of the program or from a device for a widget: control characters escaped, bytes that are
// not UTF-8 read as Latin-1, "\r\n" shown as a line break.
QString UiText(const std::string& text);

}  // namespace isp
