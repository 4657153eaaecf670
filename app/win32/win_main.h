#pragma once
// The native main window: the firmware caption, the four picture buttons, the status panel, the
// option boxes, the USB device list and the two-panel status bar. The commands live in the
// shell; this window draws their state and passes clicks, shortcuts and the close request on.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/command_state.h"
#include "app/win32/win_canvas.h"
#include "app/win32/win_status.h"

namespace isp {
class IResources;
}

namespace isp::win32 {

enum ControlId : int {
    kIdOpen = 101, kIdProgram, kIdStop, kIdInfo, kIdCaption, kIdManual, kIdDoNotScan, kIdLogging,
    kIdHidList, kIdLog, kIdClear, kIdStatusBar,
};

class WinMainWindow : public WindowBase {
public:
    WinMainWindow(StatusPanel& panel, const IResources& resources);
    ~WinMainWindow() override;

    std::function<void(Command)> onCommand;  // an allowed click or shortcut
    std::function<bool()> canClose;           // false while a session runs
    std::function<void()> onClose;            // the window closes
    std::function<void(bool)> onManualSelect, onDoNotScan;
    std::function<void()> onHidChosen;        // double click or Enter on the USB list
    std::function<void()> onDeviceChange;     // a device came or went (WM_DEVICECHANGE)
    // The system tells this window of every HID device that comes or goes.
    bool hearsHidChanges() const { return hidNotify_ != nullptr; }

    void applyCommands(const CommandState& s);
    void setFirmwareCaption(const std::wstring& text);
    void setStatusBarText(int panel, const std::wstring& text);
    void setHidList(const std::vector<std::wstring>& lines, bool visible);
    int hidSelection() const;
    void setOptions(bool manual, bool doNotScan);
    void focusDoNotScan();
    void placeOnScreen();
    void show();
    bool closed() const { return closed_; }

    WinStatusPanel& panel() { return panel_; }
    HWND control(int id) const { return GetDlgItem(hwnd(), id); }
    const DesignScale& scale() const { return scale_; }
    bool previewKey(MSG& m) override;

protected:
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override;

private:
    void command(Command c);
    void layout();
    void drawButton(const DRAWITEMSTRUCT& d);
    void setPicture(int id, const std::string& name);

    const IResources& resources_;
    WinStatusPanel panel_;
    GdiObject uiFont_, captionFont_, listFont_;
    GdiObject pictures_[4];
    std::string pictureNames_[4];
    HWND tooltip_ = nullptr;
    HDEVNOTIFY hidNotify_ = nullptr;
    CommandState state_;
    DesignScale scale_;
    bool closed_ = false;
};

}  // namespace isp::win32
