// The main window during an attended USB session in virtual time: two modules of the package's
// type on the simulated HID bus, so the session shows "Select USB device" with the list over the
// status panel; the operator moves to the second line and presses Enter, answers Yes to the
// update question, and that module is programmed. A screenshot of the window with the list goes
// to the screenshot directory.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QListWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/program_resources.h"
#include "app/program_services.h"
#include "app/qt/isp_main.h"
#include "app/qt/qt_ui.h"
#include "app/qt/tam_status.h"
#include "app/shell/shell.h"
#include "families/access_constants.h"
#include "gui_fixture.h"
#include "link/link.h"
#include "tests/session/session_world.h"
#include "tools/devsim/hid/sim_hid_module.h"

namespace isp {
namespace {

devsim::HidModuleProfile Module105(const Settings& s, const std::string& serial) {
    devsim::HidModuleProfile p;
    p.productId = 105;
    p.product = "GSM module";
    p.serial = serial;
    p.manufacturer = "Simulated";
    p.behaviour = devsim::HidBehaviour::ModuleRequest;
    p.request = AccessBytes(s, access::Entry(105));
    p.isp = test::OlderModule(105);
    p.isp.moduleType = 105;
    return p;
}

TEST(UsbInWindow, TwoModulesAreListedAndTheChosenOneIsProgrammed) {
    Settings settings;
    AddAccessDefaults(settings);
    std::vector<Bytes> images;
    const std::string programPath = test::WriteProgramFile({test::FilePackage{.type = 105}}, &images);
    sim::VirtualLoop loop;
    sim::SimSerialSystem ports{loop};
    sim::SimHidBus hid{loop};
    test::FixedRandom random;
    ProgramResources resources;
    devsim::SimHidModule first(loop, hid, Module105(settings, "SN-0001"));
    devsim::SimHidModule second(loop, hid, Module105(settings, "SN-0002"));

    QtUi ui(resources);
    TispFORM& w = ui.form();
    Platform platform{loop, ports, hid, random, ui, resources, programPath};
    Context ctx(platform, settings);
    ctx.session.args = {};
    ui.attach(ctx);
    LinkAttach(ctx);
    Shell shell(ctx, ui, ProgramServices());
    ui.connectShell(shell);
    ui.prepare();

    bool shot = false;
    int timer = 0;
    timer = loop.addTimer(500, [&] {
        if (shot || !w.LBhiddevs->isVisible() || w.LBhiddevs->count() != 2 || loop.nowMs() < 4000) return;
        shot = true;
        loop.removeTimer(timer);
        EXPECT_EQ(w.LBhiddevs->item(0)->text().toStdString(), "V/I/N/S/M = 24d5 0069 GSM module SN-0001 Simulated");
        EXPECT_EQ(w.LBhiddevs->item(1)->text().toStdString(), "V/I/N/S/M = 24d5 0069 GSM module SN-0002 Simulated");
        EXPECT_TRUE(w.LBhiddevs->isEnabled()) << "an attended run takes the operator's choice";
        for (int row = 0; row < 2; ++row)
            EXPECT_TRUE(w.LBhiddevs->viewport()->rect().contains(w.LBhiddevs->visualItemRect(w.LBhiddevs->item(row))))
                << "line " << row << " is shown whole";
        EXPECT_EQ(w.statusPanel[1]->text(), " ") << "two devices: no product in the status bar";
        EXPECT_NE(ui.status().currentTrimmed().find("Select USB device"), std::string::npos);
        // The operator moves to the second line and presses Enter.
        w.LBhiddevs->setCurrentRow(1);
        testing::Screenshot(w, "main_usb_device_list");
        QTest::keyClick(w.LBhiddevs, Qt::Key_Return);
    });
    // Yes to the update question; anything else is closed and noted.
    std::vector<std::string> boxes;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        boxes.push_back(box->text().toStdString());
        if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
        else box->close();
    });
    answer.start(20);
    shell.Startup();
    shell.Run(Command::Program);
    EXPECT_TRUE(shot) << "the list was never shown with both modules";
    EXPECT_EQ(ctx.session.exitCode, 6u);
    EXPECT_FALSE(w.LBhiddevs->isVisible());
    constexpr long kKind17Bytes = 50 * 128;  // the blocks the chip holds
    const auto holdsImage = [&](devsim::SimHidModule& m) {
        return std::equal(images[0].begin(), images[0].begin() + kKind17Bytes, m.module().memory().begin());
    };
    EXPECT_TRUE(holdsImage(second)) << "the chosen module holds the image";
    EXPECT_FALSE(holdsImage(first));
    testing::Screenshot(w, "main_after_usb_update");
    std::filesystem::remove(programPath);
}

}  // namespace
}  // namespace isp
