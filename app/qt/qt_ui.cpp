/*
 * Implements the Qt front end of the shell's interface. It owns the status panel model, the main
 * window built on it, and the dialogs built with that window, and it routes each interface call to
 * one of them. Messages, questions and text input use modal Qt standard dialogs parented to the
 * main window, while list choices go to the address or the choice dialog. connectShell wires the
 * window's callbacks to a Shell held by reference. Panel changes come back through the listener
 * interface and redraw the window's panel widget.
 */
#include "app/qt/qt_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QSignalBlocker>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/qt/isp_dialogs.h"
#include "app/qt/isp_main.h"
#include "app/qt/tam_status.h"
#include "app/shell/shell.h"
#include "engine/context.h"

namespace isp {

QtUi::QtUi(const IResources& resources) {
    form_ = std::make_unique<TispFORM>(panel_, resources);
    rs_ = std::make_unique<TISP_RS>(form_.get());
    ch_ = std::make_unique<TISP_CH>(form_.get());
    adr_ = std::make_unique<TISP_ADR>(form_.get());
    exp_ = std::make_unique<TISP_EXP>(form_.get());
    info_ = std::make_unique<TISP_INFO>(nullptr);
    // The listener is set only after the form exists, because panelChanged dereferences form_.
    panel_.setListener(this);
    // Applies the current command state once, so the buttons match it before the first
    // commandsChanged.
    form_->applyCommands(state_);
}

QtUi::~QtUi() {
    // Detaching the listener first keeps panel changes during teardown away from a form being
    // destroyed; the dialogs go before the form they were built with.
    panel_.setListener(nullptr);
    info_.reset();
    exp_.reset();
    adr_.reset();
    ch_.reset();
    rs_.reset();
    form_.reset();
}

void QtUi::connectShell(Shell& shell) {
    // Every lambda captures the shell by reference, so the shell must outlive any callback the
    // form can still fire.
    form_->onCommand = [&shell](Command c) {
        shell.Run(c);
        // A command may have asked for the end of the program.
        if (shell.context().session.endApplication) QApplication::quit();
    };
    form_->canClose = [&shell] { return shell.CanClose(); };
    form_->onClose = [&shell] { shell.FormClose(); };
    // The two option boxes write straight into the shell's window options without running a
    // command.
    form_->onManualSelect = [&shell](bool on) { shell.context().window.manualSelect = on; };
    form_->onDoNotScan = [&shell](bool on) { shell.context().window.doNotScan = on; };
    form_->onHidChosen = [&shell] { shell.HidChosen(); };
}

void QtUi::prepare() {
    // Runs before the window is first shown, so the panel is measured and cleared at the 10-point
    // size.
    form_->Info1->AMinit();
    form_->Info1->setFontPointSize(10);
    form_->Info1->AMclear();
    form_->placeOnScreen();
    form_->show();
    form_->repaint();
}

void QtUi::panelChanged() { form_->Info1->refresh(); }

void QtUi::titleChanged(const std::string& title) { form_->setWindowTitle(UiText(title)); }

void QtUi::message(MsgKind kind, const std::string& text) {
    // Error maps to the critical icon, Warning to the warning icon, and anything else to the
    // information icon.
    QMessageBox box(kind == MsgKind::Error     ? QMessageBox::Critical
                    : kind == MsgKind::Warning ? QMessageBox::Warning
                                               : QMessageBox::Information,
                    QStringLiteral("ISP"), UiText(text), QMessageBox::Ok, form_.get());
    box.exec();
}

Reply QtUi::ask(AskKind kind, const std::string& text) {
    // ConfirmAll and WarningAll add Yes to All; Warning and WarningAll switch the icon and the
    // title to the warning form.
    const bool withAll = kind == AskKind::ConfirmAll || kind == AskKind::WarningAll;
    const bool warning = kind == AskKind::Warning || kind == AskKind::WarningAll;
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (withAll) buttons |= QMessageBox::YesToAll;
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question,
                    warning ? QStringLiteral("Warning") : QStringLiteral("Confirm"), UiText(text),
                    buttons, form_.get());
    box.setDefaultButton(QMessageBox::Yes);
    switch (box.exec()) {
        case QMessageBox::Yes: return Reply::Yes;
        case QMessageBox::YesToAll: return Reply::YesToAll;
        case QMessageBox::No: return Reply::No;
        // Any result other than the three buttons is reported as Cancel.
        default: return Reply::Cancel;
    }
}

std::optional<std::string> QtUi::inputBox(const std::string& title, const std::string& prompt,
                                          const std::string& initial) {
    bool ok = false;
    const QString s = QInputDialog::getText(form_.get(), UiText(title), UiText(prompt),
                                            QLineEdit::Normal, UiText(initial), &ok);
    // A cancelled dialog gives nullopt, while an accepted empty field gives an empty string.
    if (!ok) return std::nullopt;
    // The text is returned as UTF-8.
    return s.toStdString();
}

std::optional<uint16_t> QtUi::chooseFromList(const ListChoice& choice) {
    // A card-address choice goes to the address dialog, and every other list goes to the choice
    // dialog.
    if (choice.cardAddress) return adr_->run(choice);
    return ch_->run(choice);
}

bool QtUi::chooseExpanders(const std::string& caption, std::vector<ExpanderItem>& items) {
    return exp_->run(caption, items);
}

bool QtUi::showPortDialog(PortDialogModel& model) { return rs_->run(model); }

void QtUi::setFirmwareCaption(const std::string& text) { form_->setFirmwareCaption(UiText(text)); }

void QtUi::setStatusBar(int panel, const std::string& text) { form_->setStatusBarText(panel, UiText(text)); }

void QtUi::bringToFront() {
    form_->show();
    // Platforms without a window stack (offscreen, minimal) have nothing to raise.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    form_->raise();
    form_->activateWindow();
    QApplication::alert(form_.get());
}

void QtUi::setHidList(const std::vector<std::string>& lines, bool visible) {
    QStringList l;
    // Each line is converted through UiText, in order, so the selection index matches the caller's
    // list.
    for (const auto& s : lines) l << UiText(s);
    form_->setHidList(l, visible);
}

int QtUi::hidListSelection() { return form_->hidSelection(); }

void QtUi::commandsChanged(const CommandState& state) { form_->applyCommands(state); }

void QtUi::optionsChanged(const WindowOptions& options) {
    // The blockers keep setChecked from emitting the boxes' toggled signals while the shell's
    // options are being shown, and they release at the end of the scope.
    const QSignalBlocker manual(form_->CBman), scan(form_->CBdonotscan);
    form_->CBman->setChecked(options.manualSelect);
    form_->CBdonotscan->setChecked(options.doNotScan);
}

void QtUi::focusDoNotScan() { form_->focusDoNotScan(); }

void QtUi::showInfo(const InfoText& info) { info_->run(info); }

}  // namespace isp
