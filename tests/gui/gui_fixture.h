#pragma once
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/qt/qt_ui.h"
#include "tests/support/picture_resources.h"
#include "tests/support/virtual_world.h"

namespace isp::testing {

using Pictures = support::PictureResources;
using support::FixedRandom;

// The Qt front end over the simulated platform.
struct GuiFixture : support::VirtualWorld<QtUi, sim::SimHidBus, FixedRandom, Pictures> {
    Context& ctx = *context;
    GuiFixture() { ui.attach(ctx); }
};

// The font, plain and bold, draws every printable ASCII character with one advance, whatever
// its files or fontconfig say about its spacing.
inline ::testing::AssertionResult DrawsFixedPitch(const QFont& font) {
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics fm(font), bm(bold);
    const int advance = fm.horizontalAdvance(QLatin1Char(' '));
    for (char c = ' '; c <= '~'; ++c)
        for (const QFontMetrics* m : {&fm, &bm})
            if (m->horizontalAdvance(QLatin1Char(c)) != advance)
                return ::testing::AssertionFailure() << QFontInfo(font).family().toStdString() << (m == &bm ? " bold" : "")
                                                     << " draws '" << c << "' " << m->horizontalAdvance(QLatin1Char(c))
                                                     << " wide, ' ' " << advance;
    return ::testing::AssertionSuccess();
}

// A text with its runs of blanks collapsed to one (status lines are padded to the panel's width).
inline std::string Collapse(const std::string& s) {
    std::istringstream in(s);
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

// ISP_SCREENSHOT_DIR in the environment, else the build's screenshot directory.
inline QString ScreenshotDir() {
    const QString dir = qEnvironmentVariable("ISP_SCREENSHOT_DIR");
    return dir.isEmpty() ? QStringLiteral(ISP_SCREENSHOT_DIR) : dir;
}

inline void Screenshot(QWidget& w, const QString& name) {
    const QImage img = w.grab().toImage();
    img.save(ScreenshotDir() + "/" + name + ".png");
}

}  // namespace isp::testing
