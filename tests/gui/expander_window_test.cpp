// An expander run in the main window, in virtual time: the program's shell over a simulated
// RS-485 bus with three expanders, started with a port on the command line. The expander dialog
// is filled by the real scan; both it and the main window after the summary are saved as
// screenshots.
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/program_resources.h"
#include "app/program_services.h"
#include "app/qt/isp_dialogs.h"
#include "app/qt/isp_main.h"
#include "app/qt/qt_ui.h"
#include "gui_fixture.h"
#include "link/link.h"
#include "tests/session/session_world.h"
#include "tools/devsim/expanders/bus.h"

namespace isp {
namespace {

TEST(ExpanderWindow, RunOverThreeExpandersFromTheScanToTheSummary) {
    Settings settings;
    AddAccessDefaults(settings);
    // The whole expander set, so that the file is complete.
    std::vector<test::FilePackage> files;
    for (uint16_t t = 193; t <= 207; ++t) files.push_back({t, "2.10", "2024-01-15", KindNumber(1)});
    const std::string programPath = test::WriteProgramFile(files, nullptr);
    sim::VirtualLoop loop;
    sim::SimSerialSystem ports{loop};
    sim::SimHidBus hid{loop};
    test::FixedRandom random;
    ProgramResources resources;
    devsim::SimExpanderBus bus(loop, ports, "COM1",
                               {devsim::expanderProfile(0x003, 193, 1, "2.00"),
                                devsim::expanderProfile(0x011, 198, 1, "2.20"),
                                devsim::expanderProfile(0x1A4, 204, 1, "1.90"),
                                devsim::expanderProfile(0x2F0, 196, 1, "2.00"),
                                devsim::expanderProfile(0x2F0, 196, 1, "2.00")});

    QtUi ui(resources);
    TispFORM& w = ui.form();
    std::vector<std::string> dialogLines, boxes;
    bool dialogShot = false, summaryShot = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (auto* d = qobject_cast<TISP_EXP*>(modal)) {
            auto* list = d->findChild<QListWidget*>("CLBexp");
            for (int i = 0; i < list->count(); ++i) dialogLines.push_back(list->item(i)->text().toStdString());
            QApplication::processEvents();
            testing::Screenshot(*d, "dialog_expanders_after_scan");
            dialogShot = true;
            d->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text().toStdString());
            if (box->icon() == QMessageBox::Information && !summaryShot) {
                QApplication::processEvents();
                testing::Screenshot(w, "main_after_expander_summary");
                summaryShot = true;
            }
            QAbstractButton* b = box->button(QMessageBox::YesToAll);
            if (!b) b = box->button(QMessageBox::Yes);
            if (!b) b = box->button(QMessageBox::Ok);
            b->click();
        }
    });
    answer.start(50);
    uint32_t code = 0;
    {
        Platform platform{loop, ports, hid, random, ui, resources, programPath};
        Context ctx(platform, settings);
        ctx.session.args = {"1"};
        ui.attach(ctx);
        LinkAttach(ctx);
        Shell shell(ctx, ui, ProgramServices());
        ui.connectShell(shell);
        ui.prepare();
        shell.Startup();
        code = ctx.session.exitCode;
        QApplication::processEvents();
        testing::Screenshot(w, "main_after_expander_run");
    }
    answer.stop();
    std::filesystem::remove(programPath);

    EXPECT_TRUE(dialogShot);
    EXPECT_TRUE(summaryShot);
    ASSERT_EQ(dialogLines.size(), 4u);
    EXPECT_EQ(dialogLines[0].substr(0, 29), "0x0003 (Bus expander E-193): ");
    EXPECT_NE(dialogLines[1].find(" v2.20 2024-01-15"), std::string::npos) << dialogLines[1];
    EXPECT_EQ(dialogLines[3], "0x02F0 (ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS)");
    // 0x011 holds a newer program than the file and is left unticked: two are updated.
    EXPECT_EQ(code & 0xFFu, 6u);
    EXPECT_EQ(bus.bus().member(0).counters().erases, 1u);
    EXPECT_EQ(bus.bus().member(1).counters().erases, 0u);
    EXPECT_EQ(bus.bus().member(2).counters().erases, 1u);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "0x0003: Bus expander E-193 - updated\n0x01A4: Bus expander E-204 - updated\n");
}

// Four lines fit the dialog as designed; every further line adds 16 pixels to the list and the
// dialog, up to 32 lines.
TEST(ExpanderWindow, DialogGrowsWithItsLinesUpTo32) {
    ProgramResources resources;
    QtUi ui(resources);
    TISP_EXP& d = ui.expanderDialog();
    for (const auto& [count, grow] : {std::pair{3, 0}, {4, 0}, {5, 16}, {32, 448}, {40, 448}}) {
        std::vector<ExpanderItem> items;
        for (int i = 0; i < count; ++i) items.push_back({"0x" + std::to_string(1000 + i), static_cast<uint16_t>(i), true, true});
        d.fill("Choose expanders to update", items);
        EXPECT_EQ(d.size(), d.layout().map(944, 102 + grow)) << count;
        EXPECT_EQ(d.findChild<QListWidget*>("CLBexp")->height(), d.layout().map(QRect(0, 0, 721, 68 + grow)).height())
            << count;
    }
}

}  // namespace
}  // namespace isp
