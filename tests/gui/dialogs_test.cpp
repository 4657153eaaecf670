// The five dialogs: layouts, their own handlers, screenshots.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/qt/isp_dialogs.h"
#include "app/qt/isp_main.h"
#include "gui_fixture.h"

namespace isp {
namespace {

using testing::GuiFixture;
using testing::Screenshot;

// Each place of the layout must sit exactly at its design rectangle mapped through the layout's
// scale, be at least as large as DesignLayout::Needed says its content needs, and lie inside the
// dialog's rectangle; hidden places are checked for all of this too.
void ExpectLaidOut(const DesignLayout& l, QWidget* dialog, const char* what) {
    for (const auto& p : l.places()) {
        const std::string name = p.widget->objectName().toStdString();
        EXPECT_EQ(p.widget->geometry(), l.map(p.design)) << what << ": " << name;
        const QSize need = DesignLayout::Needed(p.widget);
        EXPECT_LE(need.width(), p.widget->width()) << what << ": " << name;
        EXPECT_LE(need.height(), p.widget->height()) << what << ": " << name;
        EXPECT_TRUE(dialog->rect().contains(p.widget->geometry())) << what << ": " << name;
    }
    // Only widgets visible to the dialog take part in the overlap check, each pair tested once (j
    // starts after i), so design controls that stay hidden may share space with visible ones.
    std::vector<QWidget*> kids;
    for (const auto& p : l.places())
        if (p.widget->isVisibleTo(dialog)) kids.push_back(p.widget);
    for (size_t i = 0; i < kids.size(); ++i)
        for (size_t j = i + 1; j < kids.size(); ++j)
            EXPECT_FALSE(kids[i]->geometry().intersects(kids[j]->geometry()))
                << what << ": " << kids[i]->objectName().toStdString() << " / " << kids[j]->objectName().toStdString();
}

PortDialogModel Ports() {
    PortDialogModel m;
    m.caption = "Choose port";
    // The '&' marks each caption's mnemonic, so "COM1&0" reads COM10 with 0 as its key; the
    // enabled list below leaves COM&2 (index 2) as the one disabled port.
    m.buttonCaptions = {"&none", "COM&1", "COM&2", "COM&3", "COM1&0", "COM11", "COM12", "COM13", "COM14"};
    m.buttonEnabled = {true, true, false, true, true, true, true, true, true};
    m.slow = {"&Slow mode", true, false};
    m.rst = {"&Restart device", true, true};
    m.rs485 = {"Us&e RS-485", true, false};
    // Logging, noEncryption and directRS, the three triples whose second flag is false, are the
    // options the layout test expects invisible.
    m.directRS = {"&Direct connection", false, false};
    m.logging = {"Logging", false, false};
    m.noEncryption = {"No encryption", false, false};
    return m;
}

TEST(PortDialog, LayoutAndOkRule) {
    GuiFixture f;
    TISP_RS& d = f.ui.portDialog();
    PortDialogModel m = Ports();
    d.fill(m);
    d.show();
    QApplication::processEvents();
    ExpectLaidOut(d.layout(), &d, "TISP_RS");
    // The dialog's size is the design client size of 280 by 172 through the same mapping as its
    // controls.
    EXPECT_EQ(d.size(), d.layout().map(280, 172));
    EXPECT_FALSE(d.CBlogging->isVisible());
    EXPECT_FALSE(d.CBnoencryption->isVisible());
    EXPECT_FALSE(d.CBdirectRS->isVisible());
    EXPECT_TRUE(d.CBrst->isChecked());
    ASSERT_EQ(d.portButtons.size(), 9u);
    // The caption is kept as given, mnemonic sign included.
    EXPECT_EQ(d.portButtons[4]->text(), "COM1&0");
    // Rows of the port list, one below the other, inside the scrolling panel.
    for (size_t i = 1; i < d.portButtons.size(); ++i)
        EXPECT_GT(d.portButtons[i]->y(), d.portButtons[i - 1]->geometry().bottom());

    // Ok exactly when an enabled port other than "none" is checked.
    struct Step {
        int button;
        bool ok;
    } steps[] = {{0, false}, {1, true}, {3, true}, {0, false}};
    // Before any click no port is checked, so Ok starts disabled.
    EXPECT_FALSE(d.Bok->isEnabled());
    for (const auto& s : steps) {
        // The steps hold plain ints, so the index is cast to the vector's size type.
        QTest::mouseClick(d.portButtons[static_cast<size_t>(s.button)], Qt::LeftButton);
        EXPECT_EQ(d.Bok->isEnabled(), s.ok) << s.button;
    }
    // Qt delivers no mouse click to a disabled widget, so COM2 stays unchecked and the "none"
    // button of the last step keeps Ok off.
    QTest::mouseClick(d.portButtons[2], Qt::LeftButton);  // disabled: cannot be checked
    EXPECT_FALSE(d.portButtons[2]->isChecked());
    EXPECT_FALSE(d.Bok->isEnabled());
    // Port 3 is checked again so that the screenshot shows Ok enabled.
    QTest::mouseClick(d.portButtons[3], Qt::LeftButton);
    Screenshot(d, "dialog_port");

    // A disabled port that comes checked does not enable Ok.
    m.checked = 2;
    // checked = 2 is COM2, disabled in the model, so the refilled dialog must leave Ok off.
    d.fill(m);
    EXPECT_FALSE(d.Bok->isEnabled());
    d.hide();
}

TEST(PortDialog, RunWritesTheChoiceBackAndRescanKeepsIt) {
    GuiFixture f;
    TISP_RS& d = f.ui.portDialog();
    PortDialogModel m = Ports();
    int rescans = 0;
    // The rescan callback changes the very model the dialog runs on; the dialog is expected to
    // show COM1 disabled after the rescan while keeping port 3 checked.
    m.rescan = [&] {
        ++rescans;
        m.buttonEnabled[1] = false;  // COM1 went away meanwhile
    };
    // A zero timer fires inside the modal loop that showPortDialog starts, so these clicks reach
    // the dialog while it is shown.
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(d.portButtons[3], Qt::LeftButton);
        QTest::mouseClick(d.CBrs485, Qt::LeftButton);
        QTest::mouseClick(d.Bscan, Qt::LeftButton);
        EXPECT_TRUE(d.portButtons[3]->isChecked());
        EXPECT_FALSE(d.portButtons[1]->isEnabled());
        QTest::mouseClick(d.Bok, Qt::LeftButton);
    });
    // Ok makes showPortDialog return true and write the checked port and option ticks back into m.
    EXPECT_TRUE(f.ui.showPortDialog(m));
    EXPECT_EQ(rescans, 1);
    EXPECT_EQ(m.checked, 3);
    EXPECT_TRUE(m.rs485.checked);
    // The restart option was never clicked and keeps the ticked state it had in Ports().
    EXPECT_TRUE(m.rst.checked);

    m.scanVisible = false;  // "Do not scan" ticked: no rescan button
    QTimer::singleShot(0, [&] {
        EXPECT_FALSE(d.Bscan->isVisible());
        QTest::mouseClick(d.Bcancel, Qt::LeftButton);
    });
    // Cancel returns false.
    EXPECT_FALSE(f.ui.showPortDialog(m));
}

TEST(ChoiceDialogs, EscCancelsEnterTakesTheItem) {
    GuiFixture f;
    ListChoice c;
    c.caption = "Choose program";
    c.text = "File contains several programs. Please choose program to use.";
    c.items = {{" 2 LCD keypad v2.10", 2}, {" 1 Alarm panel v1.02", 1}, {" 3 GSM module v3.00", 3}};
    // preselect indexes items in the caller's order, so it picks " 2 LCD keypad v2.10", and Return
    // or Enter yields that item's value 2 even after sorting moves it.
    c.preselect = 0;
    TISP_CH& ch = f.ui.choiceDialog();
    struct Case {
        int key;
        std::optional<uint16_t> result;
    } cases[] = {{Qt::Key_Escape, std::nullopt}, {Qt::Key_Return, 2}, {Qt::Key_Enter, 2}};
    for (const auto& k : cases) {
        QTimer::singleShot(0, [&] {
            EXPECT_EQ(ch.focusWidget(), ch.CBhardware());  // the list takes the focus on activation
            QTest::keyClick(&ch, static_cast<Qt::Key>(k.key));
        });
        EXPECT_EQ(f.ui.chooseFromList(c), k.result) << k.key;
    }
    // Sorted: text order whatever the order of adding.
    ch.fill(c);
    EXPECT_EQ(ch.CBhardware()->itemText(0), " 1 Alarm panel v1.02");
    EXPECT_EQ(ch.CBhardware()->itemText(2), " 3 GSM module v3.00");
    // After sorting, the current item is still the preselected one, now at index 1.
    EXPECT_EQ(ch.CBhardware()->currentText(), " 2 LCD keypad v2.10");
    EXPECT_EQ(ch.CBhardware()->maxVisibleItems(), 12);
    EXPECT_EQ(ch.windowTitle(), "Choose program");
    ch.show();
    QApplication::processEvents();
    ExpectLaidOut(ch.layout(), &ch, "TISP_CH");
    EXPECT_EQ(ch.size(), ch.layout().map(488, 210));
    EXPECT_EQ(ch.STinfo()->font().pixelSize(), 13);
    // The info label is tall enough for its text wrapped at its own width.
    EXPECT_TRUE(ch.STinfo()->heightForWidth(ch.STinfo()->width()) <= ch.STinfo()->height());
    Screenshot(ch, "dialog_choice");
    ch.hide();

    // Nothing chosen: Ok is not offered.
    c.preselect = -1;
    // A preselect of -1 leaves no item chosen.
    ch.fill(c);
    EXPECT_FALSE(ch.Bok->isEnabled());

    ListChoice a;
    a.caption = "Choose card address";
    a.cardAddress = true;
    // With sorted false the caller's order stands; a text sort would put the digit items before
    // "auto".
    a.sorted = false;
    a.items.push_back({"auto", 255});
    for (int i = 0; i <= 15; ++i) a.items.push_back({std::to_string(i), static_cast<uint16_t>(i)});
    a.preselect = 0;
    TISP_ADR& adr = f.ui.addressDialog();
    QTimer::singleShot(0, [&] {
        // Index 0 is "auto", so index 5 is the item "4" and the dialog returns its value 4.
        adr.CBadr()->setCurrentIndex(5);
        QTest::keyClick(&adr, Qt::Key_Return);
    });
    EXPECT_EQ(f.ui.chooseFromList(a), std::optional<uint16_t>(4));
    adr.fill(a);
    EXPECT_EQ(adr.CBadr()->itemText(0), "auto");  // the caller's order
    // 17 visible items is the whole address list: "auto" and 0 to 15.
    EXPECT_EQ(adr.CBadr()->maxVisibleItems(), 17);
    adr.show();
    QApplication::processEvents();
    ExpectLaidOut(adr.layout(), &adr, "TISP_ADR");
    Screenshot(adr, "dialog_address");
    adr.hide();
}

TEST(ExpanderDialog, AllAndNoneLeaveFixedItemsAlone) {
    GuiFixture f;
    TISP_EXP& d = f.ui.expanderDialog();
    // The third field marks an item enabled and the fourth ticked; items 2 and 4 are disabled, one
    // unticked and one ticked.
    std::vector<ExpanderItem> items = {
        {" 1  Zone expander        1.05 2023-01-10  ->  1.06 2024-02-01", 1, true, true},
        {" 2  Output expander      2.00 2024-02-01  ==  2.00 2024-02-01", 2, false, false},
        {" 3  Proximity reader     1.00 2022-06-30  ->  1.02 2024-01-15", 3, true, false},
        {" 4  Power supply module  3.01 2024-02-20  ==  3.01 2024-02-20", 4, false, true},
    };
    d.fill("Expanders to update", items);
    // The handler is called directly; the modal run further down goes through a real click.
    d.BallClick();
    std::vector<ExpanderItem> out = items;
    // writeBack copies the list's ticks into the vector, which here is a copy so that items keeps
    // its first state for the runs below.
    d.writeBack(out);
    EXPECT_TRUE(out[0].checked);
    EXPECT_FALSE(out[1].checked);  // disabled and unticked stays unticked
    EXPECT_TRUE(out[2].checked);
    EXPECT_TRUE(out[3].checked);
    d.BnoneClick();
    d.writeBack(out);
    EXPECT_FALSE(out[0].checked);
    EXPECT_FALSE(out[2].checked);
    EXPECT_TRUE(out[3].checked);  // disabled and ticked stays ticked
    // Fixed pitch keeps the version columns of the lines aligned.
    EXPECT_TRUE(testing::DrawsFixedPitch(d.CLBexp->font()));

    d.fill("Expanders to update", items);
    d.show();
    QApplication::processEvents();
    ExpectLaidOut(d.layout(), &d, "TISP_EXP");
    // With four lines the dialog has its design size, 944 by 102.
    EXPECT_EQ(d.size(), d.layout().map(944, 102));
    Screenshot(d, "dialog_expanders");

    QTimer::singleShot(0, [&] {
        QTest::mouseClick(d.Ball, Qt::LeftButton);
        QTest::mouseClick(d.Bok, Qt::LeftButton);
    });
    // chooseExpanders runs the dialog modally and on Ok writes the ticks back into items.
    EXPECT_TRUE(f.ui.chooseExpanders("Expanders to update", items));
    EXPECT_TRUE(items[2].checked);
    EXPECT_FALSE(items[1].checked);
}

TEST(InfoWindow, SizedToItsTextAndClosedByEsc) {
    GuiFixture f;
    TISP_INFO& d = f.ui.infoDialog();
    const InfoText info = BuildInfoText({" 1 Alarm panel v1.02", " 2 LCD keypad with a long name v2.10",
                                         " 3 GSM module v3.00.001"});
    d.setInfo(info);
    d.show();
    QApplication::processEvents();
    const QFontMetrics fm(d.Minfo->font());
    EXPECT_TRUE(testing::DrawsFixedPitch(d.Minfo->font()));
    EXPECT_EQ(d.windowTitle(), "Info");
    // The text view fills the whole dialog.
    EXPECT_EQ(d.Minfo->geometry(), d.rect());
    // Every line fits without scrolling.
    EXPECT_GE(d.Minfo->viewport()->width(), fm.horizontalAdvance(QString::fromStdString(info.lines[1])));
    EXPECT_FALSE(d.Minfo->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(d.Minfo->verticalScrollBar()->isVisible());
    // Exactly three lines, with no empty line after a trailing newline.
    EXPECT_EQ(d.Minfo->toPlainText().split('\n').size(), 3);
    EXPECT_FALSE(d.Minfo->textCursor().hasSelection());
    EXPECT_TRUE(d.Minfo->textCursor().atEnd());
    Screenshot(d, "dialog_info");
    // Ctrl+A sent to the dialog reaches the text view and selects all of its text.
    QTest::keyClick(&d, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(d.Minfo->textCursor().selectedText().size(), d.Minfo->toPlainText().size());
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
}

}  // namespace
}  // namespace isp
