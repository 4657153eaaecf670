#pragma once
#include <QDir>
#include <QImage>
#include <QWidget>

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

inline void Screenshot(QWidget& w, const QString& name) {
    const QImage img = w.grab().toImage();
    img.save(QStringLiteral(ISP_SCREENSHOT_DIR) + "/" + name + ".png");
}

}  // namespace isp::testing
