/*
 * Implements the main window. The constructor builds the controls, sets their texts and hidden
 * state, scales and places them, wires clicks and shortcuts, then applies the default command
 * state. Every button click and shortcut passes through command(), which checks the stored
 * CommandState before calling onCommand. applyCommands keeps that state and sets each button's
 * picture, enabled flag, visibility and shortcut from it. setHidList sizes and shows the USB list,
 * which Enter or a double click hands to onHidChosen; closeEvent asks canClose before closing.
 */
#include "app/qt/isp_main.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include "app/qt/tam_image.h"
#include "app/qt/tam_status.h"

namespace isp {

// Panel 0 of the status bar shows this text from setInitialState on.
QString BuildLine() { return QString::fromStdString(BuildLineText()); }

TispFORM::TispFORM(StatusPanel& panel, const IResources& resources, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName("ispFORM");
    createControls(panel, resources);
    // Texts, fonts and hidden flags must be set before placeControls, because apply measures the
    // texts and skips controls hidden on purpose.
    setInitialState();
    placeControls();
    connectCommands();
    // applyCommands dereferences shortcuts_, so it may only run after connectCommands has filled
    // all four entries.
    applyCommands(state_);
}

// The controls of the form, each named as in the form's design.
void TispFORM::createControls(StatusPanel& panel, const IResources& resources) {
    central = new QWidget(this);
    Iopen = new TAMImage(resources, central);
    Iprogram = new TAMImage(resources, central);
    Istop = new TAMImage(resources, central);
    Iinfo = new TAMImage(resources, central);
    Lver = new QLabel(central);
    Info1 = new TAMStatus(panel, central);
    CBman = new QCheckBox(central);
    CBdonotscan = new QCheckBox(central);
    CBdolog = new QCheckBox(central);
    LBhiddevs = new QListWidget(central);
    Mlog = new QPlainTextEdit(central);
    Bclear = new QPushButton(QStringLiteral("&Clear log"), central);
    StatusBar1 = new QFrame(this);
    for (auto& l : statusPanel) {
        l = new QLabel(StatusBar1);
        l->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        // Plain text, so a status text is never read as rich text.
        l->setTextFormat(Qt::PlainText);
    }
    const struct {
        QObject* o;
        const char* name;
    } names[] = {{Iopen, "Iopen"}, {Iprogram, "Iprogram"}, {Istop, "Istop"}, {Iinfo, "Iinfo"},
                 {Lver, "Lver"}, {Info1, "Info1"}, {CBman, "CBman"}, {CBdonotscan, "CBdonotscan"},
                 {CBdolog, "CBdolog"}, {LBhiddevs, "LBhiddevs"}, {Mlog, "Mlog"}, {Bclear, "Bclear"},
                 {StatusBar1, "StatusBar1"}};
    // Each control gets its object name, so it can be found by name through QObject::findChild.
    for (const auto& n : names) n.o->setObjectName(n.name);
}

// What the form's creation sets: texts, hints, fonts, and the controls hidden at the start.
void TispFORM::setInitialState() {
    // Design top of the USB list, the same y as its layout_ entry; setHidList maps it again on
    // every call.
    hidDesignTop_ = 257;
    LBhiddevs->setEnabled(false);
    LBhiddevs->hide();
    LBhiddevs->setFont(FixedPitchFont(0, 12));
    // Uniform item sizes let the list take one row height for all items, which matches the single
    // size hint setHidList gives each item.
    LBhiddevs->setUniformItemSizes(true);
    setWindowTitle(QStringLiteral("ISP"));
    CBdolog->setText(QStringLiteral("&Logging"));
    CBman->setText(QStringLiteral("&Manual program select"));
    CBdonotscan->setText(QStringLiteral("Do &not scan COM ports"));
    Iopen->setToolTip(QStringLiteral("Open file (Ctrl+O)"));
    Iprogram->setToolTip(QStringLiteral("Program (Ctrl+P)"));
    Istop->setToolTip(QStringLiteral("Stop (ESC)"));
    Iinfo->setToolTip(QStringLiteral("Info (Ctrl+I)"));
    // An explicit hide sets Qt::WA_WState_ExplicitShowHide, so DesignLayout::apply leaves these
    // controls out when it computes the scale.
    Iopen->hide();
    Iinfo->hide();
    CBman->hide();
    CBdolog->hide();
    Mlog->hide();
    Mlog->setReadOnly(true);
    Bclear->hide();
    statusPanel[0]->setText(BuildLine());
    Lver->setAlignment(Qt::AlignCenter);
    Lver->setFont(FixedPitchFont(0, 15, true));
    Lver->setTextFormat(Qt::PlainText);
    // The firmware caption stays readable while a session locks the window's content.
    QPalette captionPalette = Lver->palette();
    // The Disabled text colour is copied from the Active one, so the caption does not grey out
    // when central is disabled.
    captionPalette.setColor(QPalette::Disabled, QPalette::WindowText,
                            captionPalette.color(QPalette::Active, QPalette::WindowText));
    Lver->setPalette(captionPalette);

    // Each button starts with its inactive picture until applyCommands sets the real one.
    Iopen->AMdisable("II_open");
    Iprogram->AMdisable("II_prog");
    Istop->AMdisable("II_stop");
    Iinfo->AMdisable("II_info");
}

// Design positions, scaled to the font the window runs at, and the status bar under them.
void TispFORM::placeControls() {
    layout_.add(Iopen, 8, 8, 31, 31);
    layout_.add(Iprogram, 48, 8, 31, 31);
    layout_.add(Istop, 88, 8, 31, 31);
    layout_.add(Iinfo, 128, 8, 31, 31);
    layout_.add(Lver, 168, 7, 512, 33, 2);  // a caption has up to two lines
    layout_.add(Info1, 8, 48, 672, 208);
    layout_.add(CBman, 8, 256, 233, 17);
    layout_.add(CBdonotscan, 8, 273, 233, 17);
    // CBdolog shares the rectangle of CBdonotscan; it stays hidden, so only CBdonotscan counts
    // toward the scale.
    layout_.add(CBdolog, 8, 273, 233, 17);
    layout_.add(LBhiddevs, 88, 257, 593, 32);
    layout_.add(Bclear, 520, 272, 73, 19);
    // Mlog covers the same rectangle as Info1.
    layout_.add(Mlog, 8, 48, 672, 208);
    // The panel's lines are measured in the font it runs at.
    Info1->setFontPointSize(10);
    layout_.apply();
    // With a scale of 1, the client is 688×318 and the bar 24 high, so central is 688×294 and the
    // bar starts at y 294.
    const QSize client = layout_.map(kClientWidth, kClientHeight);
    const int barHeight = layout_.map(0, kStatusBarHeight).height();
    central->setGeometry(0, 0, client.width(), client.height() - barHeight);
    StatusBar1->setGeometry(0, client.height() - barHeight, client.width(), barHeight);
    // Panel 0 is 456 design pixels wide; panel 1 starts 2 pixels after it and takes the rest, 688
    // − 456 − 2 = 230 at a scale of 1.
    const int panel0 = layout_.map(456, 0).width();
    statusPanel[0]->setGeometry(0, 0, panel0, barHeight);
    statusPanel[1]->setGeometry(panel0 + 2, 0, client.width() - panel0 - 2, barHeight);
    // The window keeps this scaled client size and cannot be resized.
    setFixedSize(client);
    Info1->AMclear();
}

// Buttons, check boxes, the device list and the keyboard shortcuts to the commands.
void TispFORM::connectCommands() {
    // Clicks go through command(), so the allowed check covers clicks and shortcuts alike.
    connect(Iopen, &QAbstractButton::clicked, this, [this] { command(Command::Open); });
    connect(Iprogram, &QAbstractButton::clicked, this, [this] { command(Command::Program); });
    connect(Istop, &QAbstractButton::clicked, this, [this] { command(Command::Stop); });
    connect(Iinfo, &QAbstractButton::clicked, this, [this] { command(Command::Info); });
    // The callbacks are optional; an empty std::function is skipped rather than called, since
    // calling it would throw std::bad_function_call.
    connect(CBman, &QCheckBox::toggled, this, [this](bool on) { if (onManualSelect) onManualSelect(on); });
    connect(CBdonotscan, &QCheckBox::toggled, this, [this](bool on) { if (onDoNotScan) onDoNotScan(on); });
    connect(Bclear, &QPushButton::clicked, Mlog, &QPlainTextEdit::clear);
    // A double click or Enter chooses a device. Not "activated": some desktops activate on a
    // single click, which would open a device while the operator only moves the selection.
    connect(LBhiddevs, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) {
        if (onHidChosen) onHidChosen();
    });
    // The filter below turns Return or Enter on the list into a choice.
    LBhiddevs->installEventFilter(this);

    const struct {
        Command c;
        QKeySequence key;
    } keys[] = {{Command::Open, QKeySequence(Qt::CTRL | Qt::Key_O)},
                {Command::Program, QKeySequence(Qt::CTRL | Qt::Key_P)},
                {Command::Stop, QKeySequence(Qt::Key_Escape)},
                {Command::Info, QKeySequence(Qt::CTRL | Qt::Key_I)}};
    for (const auto& k : keys) {
        auto* s = new QShortcut(k.key, this);
        // WindowShortcut fires only while this window is the active one.
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [this, c = k.c] { command(c); });
        // The Command value indexes the four-entry shortcuts_ array, which shortcut() and
        // applyCommands read back.
        shortcuts_[static_cast<int>(k.c)] = s;
    }
}

void TispFORM::command(Command c) {
    // A click or shortcut of an inactive or hidden button does nothing.
    if (!state_.allowed(c)) return;
    if (onCommand) onCommand(c);
}

void TispFORM::applyCommands(const CommandState& s) {
    // The state is stored first, so command() and setHidList judge against the new state.
    state_ = s;
    const struct {
        TAMImage* button;
        const ButtonState& st;
        const char* word;
        Command c;
    } buttons[] = {{Iopen, s.open, "open", Command::Open},
                   {Iprogram, s.program, "prog", Command::Program},
                   {Istop, s.stop, "stop", Command::Stop},
                   {Iinfo, s.info, "info", Command::Info}};
    for (const auto& b : buttons) {
        const QString word = QString::fromLatin1(b.word);
        // The picture name is a prefix plus the word, for example "IA_prog" when Program is active
        // and "II_prog" otherwise.
        if (b.st.active) b.button->AMenable("IA_" + word);
        else b.button->AMdisable("II_" + word);
        // The picture follows the command's state; input also needs the window to take it.
        b.button->setEnabled(s.allowed(b.c));
        b.button->setVisible(b.st.visible);
        shortcuts_[static_cast<int>(b.c)]->setEnabled(s.allowed(b.c));
    }
    CBman->setVisible(s.manVisible);
    CBdonotscan->setVisible(s.doNotScanVisible);
    // A locked application disables the window's content, never the window itself, so that
    // dialogs and boxes opened meanwhile stay usable.
    central->setEnabled(s.appEnabled);
    CBman->setEnabled(s.takesInput());
    CBdonotscan->setEnabled(s.takesInput());
    // The list takes input only while it is shown and the state takes input.
    LBhiddevs->setEnabled(s.takesInput() && LBhiddevs->isVisible());
}

void TispFORM::setFirmwareCaption(const QString& text) { Lver->setText(text); }

void TispFORM::setStatusBarText(int panel, const QString& text) {
    // Any panel number other than 0, for example −1 or 5, writes to panel 1.
    statusPanel[panel == 0 ? 0 : 1]->setText(text);
}

void TispFORM::setHidList(const QStringList& lines, bool visible) {
    QStringList old;
    for (int i = 0; i < LBhiddevs->count(); ++i) old << LBhiddevs->item(i)->text();
    // Items are replaced only when the texts change, since clearing the list would drop the
    // operator's current selection.
    if (old != lines) {
        LBhiddevs->clear();
        LBhiddevs->addItems(lines);
    }
    // Each row is at least 14 pixels high, more when the font's line height is larger.
    const int itemHeight = std::max(14, QFontMetrics(LBhiddevs->font()).height());
    for (int i = 0; i < LBhiddevs->count(); ++i) LBhiddevs->item(i)->setSizeHint(QSize(0, itemHeight));
    // The list grows upwards over the status panel, as far as there is room.
    const QRect design = layout_.map(QRect(88, hidDesignTop_, 593, 32));
    // HidListPlace gets the mapped design rectangle, the row height, the number of lines and the
    // mapped design top 8 as its upper limit.
    const DesignRect place = HidListPlace({design.x(), design.y(), design.width(), design.height()}, itemHeight,
                                          static_cast<int>(lines.size()), layout_.map(QRect(0, 8, 0, 0)).y());
    LBhiddevs->setGeometry(place.x, place.y, place.width, place.height);
    LBhiddevs->setVisible(visible);
    LBhiddevs->setEnabled(visible && state_.takesInput());
    // Raised so the list draws above the controls it overlaps when it grows.
    if (visible) LBhiddevs->raise();
}

int TispFORM::hidSelection() const { return LBhiddevs->currentRow(); }

void TispFORM::focusDoNotScan() {
    if (CBdonotscan->isVisible()) CBdonotscan->setFocus();
}

void TispFORM::placeOnScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the window stays where it is.
    if (!screen) return;
    const QRect sg = screen->geometry();
    // Before the window has been shown the frame geometry may be invalid, so the client size
    // stands in for it.
    const QSize frame = frameGeometry().size().isValid() ? frameGeometry().size() : size();
    const ScreenPoint at = StartPosition(sg.width(), sg.height(), frame.width(), frame.height());
    // The screen's origin is added, so a primary screen that is not at 0,0 still gets the window
    // on it.
    move(sg.x() + at.x, sg.y() + at.y);
}

bool TispFORM::eventFilter(QObject* watched, QEvent* e) {
    if (watched == LBhiddevs && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (onHidChosen) onHidChosen();
            // Returning true consumes the key, so the list itself does not handle it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void TispFORM::closeEvent(QCloseEvent* e) {
    // When no canClose is set, closing is always allowed.
    if (canClose && !canClose()) {
        e->ignore();  // refused silently while a session runs
        return;
    }
    if (onClose) onClose();
    e->accept();
}

}  // namespace isp
