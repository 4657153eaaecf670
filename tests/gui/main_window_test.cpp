// The main window: control places, enabling, shortcuts, drawing of the status panel, and
// screenshots of its states.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

#include "app/qt/isp_dialogs.h"
#include "app/qt/isp_main.h"
#include "app/qt/tam_image.h"
#include "app/qt/tam_status.h"
#include "gui_fixture.h"

namespace isp {
namespace {

using testing::GuiFixture;
using testing::Screenshot;

// Every pair of visible sibling controls is apart.
void ExpectNoOverlap(QWidget* parent, const char* what) {
    // Only direct children that are widgets, visible relative to the parent and not windows of
    // their own are compared, so dialogs parented to the window take no part.
    std::vector<QWidget*> kids;
    for (QObject* o : parent->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisibleTo(parent) && !w->isWindow()) kids.push_back(w);
    for (size_t i = 0; i < kids.size(); ++i)
        for (size_t j = i + 1; j < kids.size(); ++j)
            EXPECT_FALSE(kids[i]->geometry().intersects(kids[j]->geometry()))
                << what << ": " << kids[i]->objectName().toStdString() << " overlaps "
                << kids[j]->objectName().toStdString();
}

// Every control of the layout has the room its text needs and lies inside the client area.
void ExpectTextsFit(const DesignLayout& layout, QWidget* client, const char* what) {
    // p.lines goes to Needed, so a multi-line control must have room for that many lines.
    for (const auto& p : layout.places()) {
        // Controls that are never shown do not count.
        if (p.widget->isHidden() && p.widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
        const QSize need = DesignLayout::Needed(p.widget, p.lines);
        const QRect g = p.widget->geometry();
        EXPECT_LE(need.width(), g.width()) << what << ": " << p.widget->objectName().toStdString();
        EXPECT_LE(need.height(), g.height()) << what << ": " << p.widget->objectName().toStdString();
        EXPECT_TRUE(client->rect().contains(g)) << what << ": " << p.widget->objectName().toStdString();
    }
}

TEST(MainWindow, ControlsAtTheirDesignPlaces) {
    GuiFixture f;
    TispFORM& w = f.ui.form();
    const DesignLayout& l = w.layout();
    // The layout scales up from the design, never below it.
    EXPECT_GE(l.sx(), 1.0);
    EXPECT_GE(l.sy(), 1.0);
    const struct {
        QWidget* widget;
        QRect design;
    } table[] = {
        {w.Iopen, {8, 8, 31, 31}},       {w.Iprogram, {48, 8, 31, 31}},  {w.Istop, {88, 8, 31, 31}},
        {w.Iinfo, {128, 8, 31, 31}},     {w.Lver, {168, 7, 512, 33}},    {w.Info1, {8, 48, 672, 208}},
        {w.CBman, {8, 256, 233, 17}},    {w.CBdonotscan, {8, 273, 233, 17}},
        {w.LBhiddevs, {88, 257, 593, 32}}, {w.Bclear, {520, 272, 73, 19}},
    };
    // Each control's geometry must equal its design rectangle mapped through the layout's scale.
    for (const auto& c : table)
        EXPECT_EQ(c.widget->geometry(), l.map(c.design)) << c.widget->objectName().toStdString();
    EXPECT_EQ(w.size(), l.map(TispFORM::kClientWidth, TispFORM::kClientHeight));
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());  // fixed border
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    // QRect::bottom() is y + height - 1, so the status bar ends on the window's last pixel row.
    EXPECT_EQ(w.StatusBar1->geometry().bottom(), w.height() - 1);
    EXPECT_EQ(w.StatusBar1->height(), l.map(0, 24).height());
    EXPECT_EQ(w.statusPanel[0]->width(), l.map(456, 0).width());
    EXPECT_EQ(w.statusPanel[0]->text(), BuildLine());
    ExpectTextsFit(l, &w, "main window");
    // The hidden design controls overlap visible ones; the visible set does not.
    w.show();
    ExpectNoOverlap(w.central, "main window");

    // Start-up texts.
    EXPECT_EQ(w.windowTitle(), "ISP");
    EXPECT_EQ(w.CBman->text(), "&Manual program select");
    EXPECT_EQ(w.CBdonotscan->text(), "Do &not scan COM ports");
    EXPECT_EQ(w.CBdolog->text(), "&Logging");
    EXPECT_EQ(w.Iprogram->toolTip(), "Program (Ctrl+P)");
    EXPECT_EQ(w.Istop->toolTip(), "Stop (ESC)");
    EXPECT_EQ(w.Iinfo->toolTip(), "Info (Ctrl+I)");
    EXPECT_EQ(w.Iopen->toolTip(), "Open file (Ctrl+O)");
    EXPECT_TRUE(w.Lver->font().fixedPitch());
    EXPECT_TRUE(testing::DrawsFixedPitch(w.Lver->font()));
    EXPECT_TRUE(w.Lver->font().bold());
    EXPECT_EQ(w.Lver->font().pixelSize(), 15);
    // A two-line caption is drawn whole, descenders of its second line included.
    f.ui.setFirmwareCaption("LCD keypad K-1\r\nv2.04 2024-01-15 Demo LCD keypad K-1");
    const QRect captionArea = w.Lver->contentsRect();
    // boundingRect with the label's own alignment gives the area the text takes inside the
    // contents rectangle; its second line's descenders are the part that must not stick out.
    const QRect drawn = QFontMetrics(w.Lver->font()).boundingRect(captionArea, int(w.Lver->alignment()), w.Lver->text());
    EXPECT_TRUE(captionArea.contains(drawn)) << "caption drawn at " << drawn.y() << ".." << drawn.bottom()
                                             << " in 0.." << captionArea.bottom();
    // The status panel runs at 10 points and fills its area with whole characters; it holds at
    // least the design's 84 columns of 13 lines.
    EXPECT_EQ(w.Info1->panelFont().pointSize(), 10);
    EXPECT_TRUE(testing::DrawsFixedPitch(w.Info1->panelFont()));
    EXPECT_EQ(f.ui.status().columns(), w.Info1->width() / w.Info1->charWidth());
    EXPECT_EQ(f.ui.status().rows(), w.Info1->height() / w.Info1->lineHeight());
    EXPECT_GE(f.ui.status().columns(), 84);
    EXPECT_GE(f.ui.status().rows(), 13);
}

// Expected state per case: program, stop and info say whether the button shows its active IA_
// picture, then whether Info and Open are visible and whether the central area is enabled.
struct StateCase {
    const char* name;
    std::function<void(GuiFixture&)> enter;
    bool program, stop, info, infoVisible, open, centralEnabled;
};

TEST(MainWindow, CommandStatesShortcutsAndScreenshots) {
    const std::vector<std::string> programs = {" 1 Alarm panel v1.02", " 2 LCD keypad v2.10",
                                               " 3 GSM module v3.00.001"};
    StateCase cases[] = {
        {"main_idle_with_package", [&](GuiFixture& f) {
             // Several programs in the package is the case in which the Info button is expected
             // active.
             f.ctx.loader.severalPrograms = true;
             f.ctx.loader.programList = programs;
             f.ui.setFirmwareCaption("Alarm panel v1.02 2024-03-01");
             f.ui.allEnable(false);
         }, true, false, true, true, false, true},
        {"main_no_package", [](GuiFixture& f) {
             f.ui.allDisable(true);
             f.ui.setAppEnabled(true);
         }, false, false, false, false, false, true},
        {"main_session_running", [&](GuiFixture& f) {
             f.ctx.loader.severalPrograms = true;
             f.ui.setFirmwareCaption("Alarm panel v1.02 2024-03-01");
             f.ui.allEnable(false);
             f.ui.allDisable(false);
             // Panel 1 of the status bar is set to the port, as during a session.
             f.ui.setStatusBar(1, " COM3");
             StatusPanel& p = f.ui.status();
             p.add("Port COM3");
             p.status("ok", 0, kAttrSuccess);
             p.add("Starting ISP mode");
             p.status("ok", 0, kAttrSuccess);
             p.add("ISP module version");
             p.status("1.09", 0, kAttrGood);
             p.add("Device: Alarm panel v1.01 2023-11-20");
             p.status("older", 0, kAttrResult);
             p.add("Type check");
             p.status("ERROR", 0, kAttrError);
             p.add("==== Expander 3 ====");
             p.add("Writing");
             // 37 of 100 puts the window title at 37%, checked at the end of the loop.
             p.progress(37, 100, 0);
         }, false, true, false, true, false, true},
        {"main_info_shown", [&](GuiFixture& f) {
             f.ctx.loader.severalPrograms = true;
             f.ui.setFirmwareCaption("Alarm panel v1.02 2024-03-01");
             f.ui.allEnable(false);
             f.ui.allDisable(true);
         }, false, false, false, true, false, false},
    };
    for (auto& c : cases) {
        // A fresh fixture per case keeps one state from leaking into the next.
        GuiFixture f;
        TispFORM& w = f.ui.form();
        w.show();
        c.enter(f);
        QApplication::processEvents();
        EXPECT_EQ(w.Iprogram->pictureName(), c.program ? "IA_prog" : "II_prog") << c.name;
        EXPECT_EQ(w.Istop->pictureName(), c.stop ? "IA_stop" : "II_stop") << c.name;
        EXPECT_EQ(w.Iinfo->pictureName(), c.info ? "IA_info" : "II_info") << c.name;
        EXPECT_EQ(w.Iinfo->isVisible(), c.infoVisible) << c.name;
        EXPECT_EQ(w.Iopen->isVisible(), c.open) << c.name;
        EXPECT_FALSE(w.Iprogram->picture().isNull()) << c.name;
        EXPECT_EQ(w.central->isEnabled(), c.centralEnabled) << c.name;
        EXPECT_TRUE(w.isEnabled()) << c.name;  // the window itself stays enabled for its dialogs
        EXPECT_EQ(w.shortcut(Command::Program)->isEnabled(), c.program) << c.name;
        EXPECT_EQ(w.shortcut(Command::Stop)->isEnabled(), c.stop) << c.name;
        // The Info shortcut is expected enabled only when the button is both active and visible.
        EXPECT_EQ(w.shortcut(Command::Info)->isEnabled(), c.info && c.infoVisible) << c.name;
        // Open is hidden in every case, and its shortcut is expected off in all of them.
        EXPECT_FALSE(w.shortcut(Command::Open)->isEnabled()) << c.name;

        // A click on an inactive button does nothing; an active one runs its command.
        std::vector<Command> ran;
        // The command handler only records, so the clicks below run no real command.
        w.onCommand = [&](Command cmd) { ran.push_back(cmd); };
        QTest::mouseClick(w.Iprogram, Qt::LeftButton);
        QTest::mouseClick(w.Istop, Qt::LeftButton);
        std::vector<Command> expected;
        if (c.program) expected.push_back(Command::Program);
        if (c.stop) expected.push_back(Command::Stop);
        // Clicks on inactive buttons add nothing, so ran holds just the active ones, Program
        // before Stop.
        EXPECT_EQ(ran, expected) << c.name;

        Screenshot(w, c.name);
        if (std::string(c.name) == "main_info_shown") {
            TISP_INFO& info = f.ui.infoDialog();
            info.setInfo(BuildInfoText(programs));
            info.show();
            QApplication::processEvents();
            Screenshot(info, "info_window");
        }
        if (std::string(c.name) == "main_session_running") {
            // The window title is the status panel's title.
            EXPECT_EQ(w.windowTitle().toStdString(), f.ui.status().title());
            EXPECT_TRUE(w.windowTitle().startsWith("ISP - 37% - Writing"));
        }
    }
}

TEST(MainWindow, UsbListGrowsOverThePanel) {
    GuiFixture f;
    TispFORM& w = f.ui.form();
    w.show();
    f.ctx.session.deviceType = 138;  // a USB device: no port options
    f.ui.allEnable(false);
    f.ui.allDisable(false);
    EXPECT_FALSE(w.CBdonotscan->isVisible());
    // The list's design rectangle, mapped to the window's scale.
    const QRect design = w.layout().map(QRect(88, 257, 593, 32));
    // One entry fits the design rectangle, so the list keeps it.
    f.ui.setHidList({"V/I/N/S = 24d5 0001 Panel 0001"}, true);
    EXPECT_EQ(w.LBhiddevs->geometry(), design);
    std::vector<std::string> many;
    for (int i = 0; i < 6; ++i) many.push_back("V/I/N/S = 24d5 0001 Panel 000" + std::to_string(i));
    f.ui.setHidList(many, true);
    // Six entries make the list grow upward over the panel: its bottom stays at the design bottom
    // while its height increases.
    EXPECT_EQ(w.LBhiddevs->geometry().bottom(), design.bottom());
    EXPECT_GT(w.LBhiddevs->height(), design.height());
    EXPECT_TRUE(w.LBhiddevs->isVisible());
    EXPECT_TRUE(w.LBhiddevs->isEnabled());
    w.LBhiddevs->setCurrentRow(4);
    // The selection is reported as the row index.
    EXPECT_EQ(f.ui.hidListSelection(), 4);
    Screenshot(w, "main_usb_list");
    // An empty list is hidden.
    f.ui.setHidList({}, false);
    EXPECT_FALSE(w.LBhiddevs->isVisible());
}

// A status text longer than the panel is cut on the panel only: the line's tooltip gives it whole,
// a line that fits has none.
TEST(MainWindow, CutStatusLineGivesItsWholeTextAsTooltip) {
    GuiFixture f;
    TispFORM& w = f.ui.form();
    w.show();
    StatusPanel& panel = f.ui.status();
    // 200 filler characters make the line longer than any panel of at least 84 columns.
    const std::string longText = "Opening COM3: " + std::string(200, 'x') + " the end";
    panel.add("Erasing");
    panel.status("ok", 0, kAttrResult);
    panel.add(longText);
    TAMStatus* status = w.findChild<TAMStatus*>();
    ASSERT_NE(status, nullptr);
    const int h = status->lineHeight();
    EXPECT_TRUE(status->toolTipAt(QPoint(5, h / 2)).isEmpty());
    EXPECT_EQ(status->toolTipAt(QPoint(5, h + h / 2)).toStdString(), longText);
    EXPECT_TRUE(status->toolTipAt(QPoint(5, 2 * h + h / 2)).isEmpty());
}

// A style that activates list items on a single click, as some desktops do.
class SingleClickStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* o, const QWidget* w, QStyleHintReturn* r) const override {
        // Only this hint is overridden; every other hint goes to the base style.
        if (hint == QStyle::SH_ItemView_ActivateItemOnSingleClick) return 1;
        return QProxyStyle::styleHint(hint, o, w, r);
    }
};

TEST(MainWindow, UsbDeviceIsChosenByDoubleClickOrEnterOnly) {
    GuiFixture f;
    TispFORM& w = f.ui.form();
    // The style lives on the stack; it is detached from the list at the end so the list does not
    // keep a pointer to it after it is destroyed.
    SingleClickStyle style;
    w.LBhiddevs->setStyle(&style);
    w.show();
    f.ctx.session.deviceType = 138;
    f.ui.allEnable(false);
    f.ui.setHidList({"V/I/N/S = 24d5 0001 Panel 0000", "V/I/N/S = 24d5 0001 Panel 0001"}, true);
    std::vector<int> chosen;
    w.onHidChosen = [&] { chosen.push_back(f.ui.hidListSelection()); };
    QWidget* view = w.LBhiddevs->viewport();
    // The item's rectangle is in viewport coordinates, so the clicks go to the viewport.
    const QPoint second = w.LBhiddevs->visualItemRect(w.LBhiddevs->item(1)).center();
    QTest::mouseClick(view, Qt::LeftButton, {}, second);
    EXPECT_TRUE(chosen.empty()) << "a single click only selects";
    EXPECT_EQ(f.ui.hidListSelection(), 1);
    // Even with single-click activation from the style, only the double click chooses.
    QTest::mouseDClick(view, Qt::LeftButton, {}, second);
    EXPECT_EQ(chosen, std::vector<int>{1});
    w.LBhiddevs->setCurrentRow(0);
    w.LBhiddevs->setFocus();
    QTest::keyClick(w.LBhiddevs, Qt::Key_Return);
    QTest::keyClick(w.LBhiddevs, Qt::Key_Enter);
    // Return and Enter each choose the current row, 0, once.
    EXPECT_EQ(chosen, (std::vector<int>{1, 0, 0}));
    w.LBhiddevs->setStyle(nullptr);
}

TEST(MainWindow, CloseIsRefusedWhileTheShellSaysSo) {
    GuiFixture f;
    TispFORM& w = f.ui.form();
    bool allow = false, closed = false;
    w.canClose = [&] { return allow; };
    w.onClose = [&] { closed = true; };
    w.show();
    // close() returns false when the close event is refused, and the onClose handler is not
    // called.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(closed);
    allow = true;
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(closed);
}

TEST(StatusPanelDrawing, ColoursWeightAndProgressShade) {
    GuiFixture f;
    TispFORM& w = f.ui.form();
    TAMStatus& s = *w.Info1;
    // A light button face: results are drawn at the 208 level.
    QPalette pal = s.palette();
    pal.setColor(QPalette::Button, QColor(240, 240, 240));
    pal.setColor(QPalette::ButtonText, QColor(0, 0, 0));
    s.setPalette(pal);
    s.AMinit();
    s.setFontPointSize(10);
    s.AMclear();
    const PanelColours& c = s.colours();
    EXPECT_EQ(c.level, 208);
    StatusPanel& p = f.ui.status();
    p.add("Check");
    p.status("ERROR", 0, kAttrError);
    p.add("Writing");
    p.progress(50, 100, 0);
    QApplication::processEvents();
    const QImage img = s.image();
    // Scans the pixel rows of one text line between x0 and x1 for a colour, comparing RGB only;
    // the 0xFFFFFF mask drops alpha.
    auto rowHas = [&](int line, QRgb colour, int x0, int x1) {
        for (int y = line * s.lineHeight(); y < (line + 1) * s.lineHeight(); ++y)
            for (int x = x0; x < x1; ++x)
                if ((img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
        return false;
    };
    // On this face a red result is drawn at level 208, not at full 255.
    EXPECT_TRUE(rowHas(0, qRgb(208, 0, 0), 0, s.width()));   // red result
    EXPECT_FALSE(rowHas(0, qRgb(255, 0, 0), 0, s.width()));
    // The undone half of the progress line is the background AND the shade colour.
    const QRgb shaded = qRgb(240 & c.shade.r, 240 & c.shade.g, 240 & c.shade.b);
    const int y = s.lineHeight() + s.lineHeight() / 2;
    // At width - 2, far right, the point lies in the undone half of a 50% progress.
    EXPECT_EQ(img.pixel(s.width() - 2, y) & 0xFFFFFF, shaded & 0xFFFFFF);
    // Left of the midpoint, in the done half, the second pixel row is plain background.
    EXPECT_EQ(img.pixel(s.width() / 2 - 20, s.lineHeight() + 1) & 0xFFFFFF, qRgb(240, 240, 240) & 0xFFFFFF);
    // First and last pixel rows of the line are not shaded.
    EXPECT_EQ(img.pixel(s.width() - 2, s.lineHeight()) & 0xFFFFFF, qRgb(240, 240, 240) & 0xFFFFFF);
    // The window is shown before the screenshot so that it is drawn at its shown state.
    w.show();
    Screenshot(w, "main_light_palette_progress");
}

}  // namespace
}  // namespace isp
