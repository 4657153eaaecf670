#pragma once
// TispFORM: the main window. It shows the firmware caption, the four command buttons, the status
// panel, the option boxes, the USB device list and a two-panel status bar. The commands
// themselves live in the toolkit-free shell; this window draws their state and passes clicks,
// shortcuts and the close request on.
#include <QWidget>

#include <functional>

#include "app/qt/layout.h"
#include "app/shell/command_state.h"

class QCheckBox;
class QFrame;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QShortcut;

namespace isp {

class IResources;
class StatusPanel;
class TAMImage;
class TAMStatus;

class TispFORM : public QWidget {
    Q_OBJECT
public:
    TispFORM(StatusPanel& panel, const IResources& resources, QWidget* parent = nullptr);

    // Wiring to the shell.
    std::function<void(Command)> onCommand;      // a button click or shortcut that is allowed
    std::function<bool()> canClose;               // false while a session runs
    std::function<void()> onClose;                // the window closes
    std::function<void(bool)> onManualSelect, onDoNotScan;
    std::function<void()> onHidChosen;            // double click or Enter on the USB list

    void applyCommands(const CommandState& s);
    void setFirmwareCaption(const QString& text);
    void setStatusBarText(int panel, const QString& text);
    void setHidList(const QStringList& lines, bool visible);
    int hidSelection() const;  // the selected row of the USB list, -1 when none
    void focusDoNotScan();
    // Places the window as the start-up rule says (the window manager may ignore it).
    void placeOnScreen();

    // Controls, for the front end and for tests.
    TAMImage *Iopen, *Iprogram, *Istop, *Iinfo;
    QLabel* Lver;
    TAMStatus* Info1;
    QCheckBox *CBman, *CBdonotscan, *CBdolog;
    QListWidget* LBhiddevs;
    QFrame* StatusBar1;
    QLabel* statusPanel[2];
    QPlainTextEdit* Mlog;
    QPushButton* Bclear;
    QWidget* central;
    const DesignLayout& layout() const { return layout_; }
    int hidDesignTop() const { return hidDesignTop_; }
    QShortcut* shortcut(Command c) const { return shortcuts_[static_cast<int>(c)]; }

    static constexpr int kClientWidth = 688, kClientHeight = 318, kStatusBarHeight = 24;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void command(Command c);
    // The stages of the set-up, in the order the constructor runs them.
    void createControls(StatusPanel& panel, const IResources& resources);
    void setInitialState();
    void placeControls();
    void connectCommands();

    DesignLayout layout_;
    QShortcut* shortcuts_[4] = {};
    CommandState state_;
    int hidDesignTop_ = 257;
};

// The fixed build line of status-bar panel 0.
QString BuildLine();

}  // namespace isp
