// The GUI tests run on the offscreen platform unless another is asked for.
#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include "gui_fixture.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QDir().mkpath(isp::testing::ScreenshotDir());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
