// An attended update of a receiver card in the main window, in virtual time: the operator presses
// Program, picks COM1 in the port dialog, picks the card's address in the card-address dialog and
// confirms; the card (type 14, number 3) is found at that address and programmed. Screenshots of
// the card-address dialog in use and of the window afterwards go to the screenshot directory.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QAbstractItemView>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_resources.h"
#include "app/program_services.h"
#include "app/qt/isp_dialogs.h"
#include "app/qt/isp_main.h"
#include "app/qt/qt_ui.h"
#include "app/qt/tam_image.h"
#include "app/qt/tam_status.h"
#include "gui_fixture.h"
#include "link/link.h"
#include "tests/session/session_world.h"

namespace isp {
namespace {

std::string PanelText(const StatusPanel& p) {
    std::string text;
    for (int i = 0; i < p.count(); ++i) text += testing::Collapse(p.line(i)) + "\n";
    return text;
}

// Operates the dialogs the attended session opens, as the operator would: COM1 in the port
// dialog, `address` in the card-address dialog (with screenshots while it shows), Yes to
// "Continue ?". Anything else is closed and noted.
class Operator {
public:
    Operator(QString address, bool screenshots) : address_(std::move(address)), screenshots_(screenshots) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { step(); });
        timer_.start(20);
    }

    std::vector<std::string> seen;     // title (and text of boxes) of each dialog operated
    std::vector<std::string> offered;  // the card-address dialog's items
    std::string preselected;           // the item selected when it opened
    std::string unexpected;

private:
    void step() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        const std::string title = w->windowTitle().toStdString();
        if (auto* rs = qobject_cast<TISP_RS*>(w)) {
            for (QRadioButton* b : rs->portButtons)
                if (b->text().remove('&').contains("COM1")) b->click();
            seen.push_back(title);
            if (!rs->Bok->isEnabled()) unexpected += "port dialog: COM1 not offered; ";
            rs->Bok->isEnabled() ? rs->Bok->click() : rs->Bcancel->click();
        } else if (auto* adr = qobject_cast<TISP_ADR*>(w)) {
            QComboBox* list = adr->CBadr();
            if (!list->view()->isVisible()) {
                // First the operator opens the list and picks the address...
                seen.push_back(title);
                preselected = list->currentText().toStdString();
                for (int i = 0; i < list->count(); ++i) offered.push_back(list->itemText(i).toStdString());
                list->setCurrentIndex(list->findText(address_));
                list->showPopup();
                return;
            }
            if (screenshots_) {
                // ...then, with the list still open on it, the dialog and the list over it as the
                // screen shows them.
                QWidget* popup = list->view()->window();
                const QRect shown = adr->geometry().united(popup->geometry());
                QImage screen(shown.size(), QImage::Format_RGB32);
                screen.fill(Qt::black);
                QPainter painter(&screen);
                QWidget* main = adr->parentWidget()->window();
                painter.drawPixmap(main->geometry().topLeft() - shown.topLeft(), main->grab());
                painter.drawPixmap(adr->geometry().topLeft() - shown.topLeft(), adr->grab());
                painter.drawPixmap(popup->geometry().topLeft() - shown.topLeft(), popup->grab());
                painter.end();
                screen.save(testing::ScreenshotDir() + "/card_address_dialog.png");
            }
            list->hidePopup();
            if (screenshots_) {
                QApplication::processEvents();
                testing::Screenshot(*adr, "card_address_dialog_chosen");  // closed again on the choice
            }
            adr->Bok->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
            seen.push_back(title + ": " + testing::Collapse(box->text().toStdString()));
            if (box->text().contains("Continue ?") && box->button(QMessageBox::Yes))
                box->button(QMessageBox::Yes)->click();
            else
                box->close();
        } else {
            unexpected += "closed \"" + title + "\"; ";
            w->close();
        }
    }

    QString address_;
    bool screenshots_;
    QTimer timer_;
};

// The operator picks the card's address (or lets the program search for it): the card numbered 3
// is entered at that address and programmed, and the window shows its ready line with the number.
TEST(CardInWindow, AttendedUpdateAtTheChosenCardAddress) {
    const struct {
        const char* address;  // the item the operator picks
        uint16_t kept;        // the address the session keeps for the next one
        bool screenshots;
    } cases[] = {{"3", 3, true}, {"auto", 255, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        Settings settings;
        AddAccessDefaults(settings);
        sim::VirtualLoop loop;
        sim::SimSerialSystem ports{loop};
        sim::SimHidBus hid{loop};
        test::FixedRandom random;
        ProgramResources resources;
        const std::string programPath = test::WriteProgramFile({test::FilePackage{.type = 14}}, nullptr);
        devsim::SimDevice dev(loop, ports, "COM1", test::ReceiverCard(settings, 14, 3, 57600));
        std::string devlog;
        dev.model().setLogSink([&](const std::string& l) { devlog += l + "\n"; });

        QtUi ui(resources);
        TispFORM& w = ui.form();
        {
            Platform platform{loop, ports, hid, random, ui, resources, programPath};
            Context ctx(platform, settings);
            ui.attach(ctx);
            LinkAttach(ctx);
            Shell shell(ctx, ui, ProgramServices());
            ui.connectShell(shell);
            ui.prepare();
            shell.Startup();
            ASSERT_FALSE(ctx.session.endApplication) << "no command line: the window waits for the operator";

            Operator op(c.address, c.screenshots);
            shell.Run(Command::Program);

            const std::vector<std::string> expected = {"Choose port", "Choose card address", "Confirm: Continue ?"};
            EXPECT_EQ(op.seen, expected);
            EXPECT_TRUE(op.unexpected.empty()) << op.unexpected;
            std::vector<std::string> addresses = {"auto"};
            for (int a = 0; a <= 15; ++a) addresses.push_back(std::to_string(a));
            EXPECT_EQ(op.offered, addresses) << "\"auto\", then 0..15 in number order";
            EXPECT_EQ(op.preselected, "auto") << "no stored address yet";

            const std::string panel = PanelText(ui.status());
            EXPECT_EQ(ctx.session.exitCode & 0xFFu, 6u) << panel << devlog;
            EXPECT_EQ(ctx.session.cardAddress, c.kept) << "the chosen item is kept for the next session";
            EXPECT_GT(dev.model().counters().blockWrites, 0u);
            EXPECT_NE(panel.find("ok #3"), std::string::npos) << panel;
            EXPECT_NE(panel.find("program successfully updated"), std::string::npos) << panel;
            EXPECT_TRUE(w.central->isEnabled()) << "the window is unlocked after the session";
            EXPECT_EQ(w.Iprogram->pictureName(), "IA_prog");
            EXPECT_EQ(w.statusPanel[1]->text(), " COM1");
            if (c.screenshots) {
                QApplication::processEvents();
                testing::Screenshot(w, "main_after_card_update");
            }
        }
        std::filesystem::remove(programPath);
    }
}

}  // namespace
}  // namespace isp
