/*
 * Qt dialogs for the session's choices: the serial port dialog, two drop-down list dialogs
 * (hardware with an explanatory text, address without), a checklist of expander items and a
 * read-only info memo. Each run() fills the widgets from a model, centres the dialog, runs it
 * modally with exec() and copies the operator's choices back into the model. Geometry is given in
 * design pixels through a DesignLayout and mapped to the current font before the dialog takes a
 * fixed size. Buttons are found by object name.
 */
#include "app/qt/isp_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>

#include <algorithm>

namespace isp {
namespace {

// Title bar, system menu and close button only, with no minimize or maximize; TISP_EXP adds
// minimize itself.
constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowCloseButtonHint;

void CentreOn(QWidget* w, QWidget* on) {
    QRect area;
    // The dialog centres on a visible parent's frame, otherwise on the primary screen. With
    // neither it is left where it is.
    if (on && on->isVisible()) area = on->frameGeometry();
    else if (QScreen* s = QGuiApplication::primaryScreen()) area = s->geometry();
    else return;
    // Uses the widget's own size and not its frame, so the window decoration shifts it slightly.
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

}  // namespace

// ---------------------------------------------------------------- TISP_RS

TISP_RS::TISP_RS(QWidget* parent) : QDialog(parent, kDialogFlags) {
    setObjectName("ISP_RS");
    AMRS = new QScrollArea(this);
    AMRS->setObjectName("AMRS");
    // Only vertical scrolling: fill() makes the inner list at least as wide as the viewport.
    AMRS->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new QWidget;
    AMRS->setWidget(list_);
    group_ = new QButtonGroup(this);
    // Button ids are the port indices, so one checked id identifies the chosen port.
    group_->setExclusive(true);
    auto box = [this](const char* name) {
        auto* c = new QCheckBox(this);
        c->setObjectName(name);
        return c;
    };
    CBslow = box("CBslow");
    CBrst = box("CBrst");
    CBrs485 = box("CBrs485");
    CBdirectRS = box("CBdirectRS");
    CBlogging = box("CBlogging");
    CBnoencryption = box("CBnoencryption");
    Bscan = new QPushButton(this);
    Bscan->setObjectName("Bscan");
    // Only Bok is the default, so Enter accepts unless focus sits on another button.
    Bscan->setAutoDefault(false);
    Bok = new QPushButton(this);
    Bok->setObjectName("Bok");
    Bok->setDefault(true);
    Bcancel = new QPushButton(this);
    Bcancel->setObjectName("Bcancel");
    Bcancel->setAutoDefault(false);
    // These two stay hidden and unticked.
    CBlogging->hide();
    CBnoencryption->hide();
    CBdirectRS->hide();

    // Design-pixel rectangles (x, y, width, height), mapped by apply() in fill().
    layout_.add(AMRS, 14, 8, 98, 124);
    layout_.add(CBslow, 128, 8, 137, 17);
    layout_.add(CBrst, 128, 25, 137, 17);
    layout_.add(CBrs485, 128, 42, 137, 17);
    layout_.add(CBdirectRS, 128, 59, 137, 17);
    layout_.add(CBlogging, 128, 76, 137, 17);
    layout_.add(CBnoencryption, 128, 93, 137, 17);
    layout_.add(Bscan, 14, 139, 98, 25);
    layout_.add(Bok, 124, 139, 53, 25);
    layout_.add(Bcancel, 184, 139, 88, 25);

    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        // A click writes the chosen index into the model at once; a rescan relies on this.
        if (model_) model_->checked = id;
        AMRSClick();
    });
    connect(Bscan, &QPushButton::clicked, this, &TISP_RS::BscanClick);
    connect(Bok, &QPushButton::clicked, this, &QDialog::accept);
    connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TISP_RS::fill(const PortDialogModel& m) {
    setWindowTitle(UiText(m.caption).remove('&'));
    // Deleting a radio button also removes it from group_, so ids are reused cleanly by the next
    // set.
    for (auto* b : portButtons) delete b;
    portButtons.clear();
    const QFontMetrics fm(font());
    for (size_t i = 0; i < m.buttonCaptions.size(); ++i) {
        auto* b = new QRadioButton(UiText(m.buttonCaptions[i]), list_);
        b->setObjectName(QStringLiteral("port%1").arg(i));
        // A port with no enabled entry in the model is shown disabled.
        b->setEnabled(i < m.buttonEnabled.size() && m.buttonEnabled[i]);
        group_->addButton(b, static_cast<int>(i));
        portButtons.push_back(b);
    }
    if (m.checked >= 0 && static_cast<size_t>(m.checked) < portButtons.size())
        portButtons[static_cast<size_t>(m.checked)]->setChecked(true);
    const struct {
        QCheckBox* box;
        const PortDialogCheck& c;
    } boxes[] = {{CBslow, m.slow}, {CBrst, m.rst}, {CBrs485, m.rs485}, {CBdirectRS, m.directRS}};
    for (const auto& b : boxes) {
        b.box->setText(UiText(b.c.caption));
        b.box->setChecked(b.c.checked);
        b.box->setVisible(b.c.visible);
    }
    // These two are never taken from the model and start unticked each time.
    CBlogging->setChecked(false);
    CBnoencryption->setChecked(false);
    Bscan->setText(UiText(m.scanCaption));
    Bscan->setVisible(m.scanVisible);
    Bok->setText(UiText(m.okCaption));
    Bcancel->setText(UiText(m.cancelCaption));

    layout_.apply();
    // The port buttons: one row of 17 design pixels plus 1 each, from 8 down, 64 wide.
    int rowHeight = layout_.map(0, 17).height();
    // A row is at least 17 design pixels high, or as tall as the tallest caption needs.
    for (auto* b : portButtons) rowHeight = std::max(rowHeight, DesignLayout::Needed(b).height());
    const int left = layout_.map(QRect(8, 0, 64, 0)).x();
    int width = layout_.map(QRect(8, 0, 64, 0)).width();
    // The width is at least 64 design pixels, or the widest caption's hint.
    for (auto* b : portButtons) width = std::max(width, b->sizeHint().width());
    const int top = layout_.map(0, 8).height();
    for (size_t i = 0; i < portButtons.size(); ++i) {
        // Rows lie rowHeight + 1 apart from the top margin. With unit mapping and rowHeight 17,
        // three ports sit at 8, 26 and 44, and the list below is 8 + 3*18 + 8 = 70 high.
        portButtons[i]->setGeometry(left, top + static_cast<int>(i) * (rowHeight + 1), width, rowHeight);
        portButtons[i]->show();
    }
    list_->resize(std::max(AMRS->viewport()->width(), left + width),
                  top + static_cast<int>(portButtons.size()) * (rowHeight + 1) + top);
    setFixedSize(layout_.map(280, 172));
    // Setting a button checked in code emits no click, so OK's state is refreshed here by hand.
    AMRSClick();
}

void TISP_RS::AMRSClick() {
    int checked = group_->checkedId();
    // With nothing checked, checkedId() is -1. OK needs an id above 0 that is in range and on an
    // enabled button.
    bool ok = checked > 0 && static_cast<size_t>(checked) < portButtons.size() &&
              portButtons[static_cast<size_t>(checked)]->isEnabled();
    Bok->setEnabled(ok);
}

void TISP_RS::BscanClick() {
    if (!model_ || !model_->rescan) return;
    // The current ticks and port go into the model before the rescan, so the rescan can keep them.
    writeBack(*model_);
    model_->rescan();
    // fill() replaces every port button, so focus can only be set after it.
    fill(*model_);
    const int c = model_->checked;
    if (c >= 0 && static_cast<size_t>(c) < portButtons.size() && portButtons[static_cast<size_t>(c)]->isEnabled())
        portButtons[static_cast<size_t>(c)]->setFocus();
}

void TISP_RS::writeBack(PortDialogModel& m) const {
    const int id = group_->checkedId();
    // With nothing checked the model gets 0.
    m.checked = id < 0 ? 0 : id;
    m.slow.checked = CBslow->isChecked();
    m.rst.checked = CBrst->isChecked();
    m.rs485.checked = CBrs485->isChecked();
    m.directRS.checked = CBdirectRS->isChecked();
}

bool TISP_RS::run(PortDialogModel& m) {
    // model_ is valid only for this call; the group click and the scan use it.
    model_ = &m;
    fill(m);
    CentreOn(this, parentWidget());
    const int c = m.checked;
    if (c >= 0 && static_cast<size_t>(c) < portButtons.size()) portButtons[static_cast<size_t>(c)]->setFocus();
    const bool ok = exec() == QDialog::Accepted;
    // Written back on cancel too, so the model always ends with the dialog's last state.
    writeBack(m);
    model_ = nullptr;
    // The model's own check must also agree before the choice counts.
    return ok && m.okEnabled();
}

// ---------------------------------------------------------------- TISP_CH / TISP_ADR

ListDialog::ListDialog(QWidget* parent, bool withText, int listLines) : QDialog(parent, kDialogFlags) {
    list_ = new QComboBox(this);
    // The drop-down shows this many items before it scrolls.
    list_->setMaxVisibleItems(listLines);
    if (withText) {
        text_ = new QLabel(this);
        text_->setObjectName("STinfo");
        text_->setWordWrap(true);
        // Plain text, so markup in the explanation is shown as written.
        text_->setTextFormat(Qt::PlainText);
        text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QFont f(QStringLiteral("Sans Serif"));
        f.setStyleHint(QFont::SansSerif);
        f.setPixelSize(13);
        text_->setFont(f);
    }
    Bok = new QPushButton(this);
    Bok->setObjectName("Bok");
    Bok->setDefault(true);
    Bcancel = new QPushButton(this);
    Bcancel->setObjectName("Bcancel");
    Bcancel->setAutoDefault(false);
    connect(Bok, &QPushButton::clicked, this, &QDialog::accept);
    connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
    // OK follows the selection: with no current item it is disabled.
    connect(list_, &QComboBox::currentIndexChanged, this, [this](int i) { Bok->setEnabled(i >= 0); });
}

void ListDialog::fill(const ListChoice& c) {
    setWindowTitle(UiText(c.caption).remove('&'));
    if (text_) text_->setText(UiText(c.text));
    Bok->setText(UiText(c.okText));
    Bcancel->setText(UiText(c.cancelText));
    list_->clear();
    std::vector<size_t> order(c.items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A sorted list shows its items in text order, whatever order they were added in.
    if (c.sorted)
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return c.items[a].first < c.items[b].first; });
    int pre = -1;
    for (size_t k = 0; k < order.size(); ++k) {
        const auto& item = c.items[order[k]];
        // Each item carries its number as data; run() returns that number and not the shown
        // position.
        list_->addItem(UiText(item.first), QVariant::fromValue<uint>(item.second));
        // preselect counts in the model's order. For example, items "b" and "a" sorted with
        // preselect 0 give order [1, 0], so pre becomes 1.
        if (static_cast<int>(order[k]) == c.preselect) pre = static_cast<int>(k);
    }
    // With no match, pre stays -1: nothing is selected and OK starts disabled.
    list_->setCurrentIndex(pre);
    Bok->setEnabled(pre >= 0);
    place();
}

void ListDialog::place() {
    // A fresh layout each time, so widgets added by an earlier design() are not added twice.
    layout_ = DesignLayout();
    design();
    // The list must also be wide enough for its longest item.
    layout_.apply();
    setFixedSize(layout_.map(client_.width(), client_.height()));
}

void ListDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    list_->setFocus();  // FormActivate
}

std::optional<uint16_t> ListDialog::run(const ListChoice& c) {
    fill(c);
    CentreOn(this, parentWidget());
    if (exec() != QDialog::Accepted || list_->currentIndex() < 0) return std::nullopt;
    // The chosen item's number, narrowed to 16 bits.
    return static_cast<uint16_t>(list_->currentData().toUInt());
}

TISP_CH::TISP_CH(QWidget* parent) : ListDialog(parent, true, 12) {
    setObjectName("ISP_CH");
    list_->setObjectName("CBhardware");
    // Design size of the client area that place() maps and fixes.
    client_ = {488, 210};
}

void TISP_CH::design() {
    // text_ exists here because this dialog is built with withText true.
    layout_.add(text_, 12, 16, 464, 49);
    layout_.add(list_, 12, 88, 464, 21);
    layout_.add(Bok, 200, 128, 88, 25);
    layout_.add(Bcancel, 183, 168, 121, 25);
}

TISP_ADR::TISP_ADR(QWidget* parent) : ListDialog(parent, false, 17) {
    setObjectName("ISP_ADR");
    list_->setObjectName("CBadr");
    client_ = {256, 174};
}

// No text_ is placed: this dialog is built without one.
void TISP_ADR::design() {
    layout_.add(list_, 56, 40, 144, 21);
    layout_.add(Bok, 84, 88, 88, 25);
    layout_.add(Bcancel, 68, 128, 121, 25);
}

// ---------------------------------------------------------------- TISP_EXP

TISP_EXP::TISP_EXP(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName("ISP_EXP");
    CLBexp = new QListWidget(this);
    CLBexp->setObjectName("CLBexp");
    CLBexp->setFont(FixedPitchFont(0, 13));
    // Same-height rows, matching the fixed item size hint set in fill().
    CLBexp->setUniformItemSizes(true);
    Ball = new QPushButton(QStringLiteral("&All"), this);
    Ball->setObjectName("Ball");
    Ball->setAutoDefault(false);
    Bnone = new QPushButton(QStringLiteral("&None"), this);
    Bnone->setObjectName("Bnone");
    Bnone->setAutoDefault(false);
    Bok = new QPushButton(QStringLiteral("&Ok"), this);
    Bok->setObjectName("Bok");
    Bok->setDefault(true);
    Bcancel = new QPushButton(QStringLiteral("&Cancel"), this);
    Bcancel->setObjectName("Bcancel");
    Bcancel->setAutoDefault(false);
    layout_.add(CLBexp, 16, 16, 721, 68);
    layout_.add(Ball, 746, 16, 72, 25);
    layout_.add(Bnone, 746, 48, 72, 25);
    layout_.add(Bok, 859, 16, 54, 25);
    layout_.add(Bcancel, 842, 48, 88, 25);
    connect(Ball, &QPushButton::clicked, this, &TISP_EXP::BallClick);
    connect(Bnone, &QPushButton::clicked, this, &TISP_EXP::BnoneClick);
    connect(Bok, &QPushButton::clicked, this, &QDialog::accept);
    connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TISP_EXP::fill(const std::string& caption, const std::vector<ExpanderItem>& items) {
    setWindowTitle(UiText(caption).remove('&'));
    CLBexp->clear();
    const int itemHeight = std::max(16, QFontMetrics(CLBexp->font()).height());
    for (const auto& it : items) {
        auto* item = new QListWidgetItem(UiText(it.text), CLBexp);
        // A disabled item stays checkable but greyed, and All and None leave it as it is.
        Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
        if (it.enabled) flags |= Qt::ItemIsEnabled;
        item->setFlags(flags);
        item->setCheckState(it.checked ? Qt::Checked : Qt::Unchecked);
        // Each row is at least 16 pixels, or the font's height if taller.
        item->setSizeHint(QSize(0, itemHeight));
    }
    // Four lines fit; the list and the dialog grow by a line's height for each further line, up
    // to 32 lines.
    const int lines = std::min(static_cast<int>(items.size()), 32);
    // For example, 10 items give 10*16 - 64 = 96: the list becomes 164 and the dialog 198 design
    // pixels high. 40 items are capped at 32 lines, giving 448.
    const int grow = lines > 4 ? lines * 16 - 64 : 0;
    layout_.setSize(CLBexp, 721, 68 + grow);
    layout_.apply();
    setFixedSize(layout_.map(944, 102 + grow));
}

void TISP_EXP::BallClick() {
    for (int i = 0; i < CLBexp->count(); ++i)
        if (CLBexp->item(i)->flags() & Qt::ItemIsEnabled) CLBexp->item(i)->setCheckState(Qt::Checked);
}

void TISP_EXP::BnoneClick() {
    for (int i = 0; i < CLBexp->count(); ++i)
        if (CLBexp->item(i)->flags() & Qt::ItemIsEnabled) CLBexp->item(i)->setCheckState(Qt::Unchecked);
}

void TISP_EXP::writeBack(std::vector<ExpanderItem>& items) const {
    // Items are matched by position; any extra entries on either side are left alone.
    for (int i = 0; i < CLBexp->count() && static_cast<size_t>(i) < items.size(); ++i)
        items[static_cast<size_t>(i)].checked = CLBexp->item(i)->checkState() == Qt::Checked;
}

bool TISP_EXP::run(const std::string& caption, std::vector<ExpanderItem>& items) {
    fill(caption, items);
    // Centred across the work area, at a third of its free height.
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect area = s->availableGeometry();
        const QSize frame = frameGeometry().size();
        // Free space is split half on each side across and a third above; an oversize dialog is
        // clamped to the area's top left.
        move(area.left() + std::max(0, (area.width() - frame.width()) / 2),
             area.top() + std::max(0, (area.height() - frame.height()) / 3));
    }
    // On cancel the items are left as they were.
    if (exec() != QDialog::Accepted) return false;
    writeBack(items);
    return true;
}

// ---------------------------------------------------------------- TISP_INFO

TISP_INFO::TISP_INFO(QWidget* parent) : QDialog(parent, kDialogFlags) {
    setObjectName("ISP_INFO");
    setWindowTitle(QStringLiteral("Info"));
    Minfo = new QPlainTextEdit(this);
    Minfo->setObjectName("Minfo");
    Minfo->setReadOnly(true);
    Minfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Minfo->setFont(FixedPitchFont(0, 15));
    // Starting size; setInfo() resizes it to the text.
    Minfo->setGeometry(0, 0, 194, 74);
    setFixedSize(194, 74);
}

void TISP_INFO::setInfo(const InfoText& info) {
    const QFontMetrics fm(Minfo->font());
    // The memo's own frame and margins come on top of the text.
    const int chrome = 2 * (Minfo->frameWidth() + static_cast<int>(Minfo->document()->documentMargin())) + 4;
    // The width is the longest line in '0' widths plus the larger of 10 pixels or the chrome. For
    // example, 20 characters of 9 pixels with chrome 14 give max(190, 194) = 194.
    const int w = std::max(static_cast<int>(info.longest) * fm.horizontalAdvance(QLatin1Char('0')) + 10,
                           static_cast<int>(info.longest) * fm.horizontalAdvance(QLatin1Char('0')) + chrome);
    // The height is one spare line plus 10 pixels, or the lines plus the chrome, whichever is
    // larger.
    const int h = std::max((static_cast<int>(info.lines.size()) + 1) * fm.lineSpacing() + 10,
                           static_cast<int>(info.lines.size()) * fm.lineSpacing() + chrome);
    // Resized only when the size changes.
    if (Minfo->size() != QSize(w, h)) {
        Minfo->setGeometry(0, 0, w, h);
        setFixedSize(w, h);
    }
    Minfo->setPlainText(UiText(info.joined()));
    QTextCursor c = Minfo->textCursor();
    c.movePosition(QTextCursor::End);
    // The cursor goes to the end so the newest lines are in view.
    Minfo->setTextCursor(c);
}

void TISP_INFO::run(const InfoText& info) {
    setInfo(info);
    // Centred on the primary screen, not on the parent.
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
    exec();
}

void TISP_INFO::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_A && (e->modifiers() & Qt::ControlModifier)) {
        // Ctrl+A selects all of the memo's text and is not passed on.
        Minfo->selectAll();
        return;
    }
    QDialog::keyPressEvent(e);  // ESC closes
}

}  // namespace isp
