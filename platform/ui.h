#pragma once
// The user-interface layer. The core reaches the operator only through this interface; the Qt
// window, the console front end and the scripted test interface implement it.
//
// Rule for everyone who extends it: new methods get a default body, so that no implementation
// breaks when the interface grows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace isp {

class StatusPanel;  // components/status_panel.h

enum class MsgKind { Information, Warning, Error };
// Question kinds: 1 confirmation Yes/No, 2 warning Yes/No, 3 confirmation Yes/No/Yes to All,
// 4 warning Yes/No/Yes to All.
enum class AskKind { Confirm = 1, Warning = 2, ConfirmAll = 3, WarningAll = 4 };
enum class Reply { Yes, No, YesToAll, Cancel };

// The list-choice dialog (device choice, program choice) and the card-address dialog.
struct ListChoice {
    std::string caption;
    std::string text;  // explanation line; empty for the card-address dialog
    std::string okText = "&Ok";
    std::string cancelText = "&Cancel";
    std::vector<std::pair<std::string, uint16_t>> items;  // shown text, value carried
    bool sorted = true;      // the list shows items in text order
    int preselect = -1;      // index into items, -1 = nothing selected
    bool cardAddress = false;  // the card-address dialog rather than the list-choice dialog
};

struct ExpanderItem {
    std::string text;
    uint16_t address = 0;
    bool enabled = true;
    bool checked = false;
};

struct PortDialogCheck {
    std::string caption;
    bool visible = false;
    bool checked = false;
};

// The port dialog. The port list component fills it; the front end shows it and writes back
// `checked` and the check boxes. rescan() rebuilds the list (the Scan button).
struct PortDialogModel {
    std::string caption = "Choose port";
    std::vector<std::string> buttonCaptions;  // [0] is the "none" button; '&' marks accelerators
    std::vector<bool> buttonEnabled;
    int checked = 0;
    PortDialogCheck slow, rst, rs485, directRS, logging, noEncryption;
    bool scanVisible = true;
    std::string okCaption = "&Ok", cancelCaption = "&Cancel", scanCaption = "Sc&an";
    std::function<void()> rescan;
    // Ok is enabled exactly when an enabled port button other than 0 is checked.
    bool okEnabled() const {
        return checked > 0 && checked < static_cast<int>(buttonEnabled.size()) &&
               buttonEnabled[checked];
    }
};

class IUserInterface {
public:
    virtual ~IUserInterface() = default;

    // The status panel model; the front end draws it.
    virtual StatusPanel& status() = 0;

    // A box with one OK button.
    virtual void message(MsgKind kind, const std::string& text) = 0;
    // A question; kinds 1/2 offer Yes and No, kinds 3/4 also Yes to All.
    virtual Reply ask(AskKind kind, const std::string& text) = 0;
    // The input box; nullopt when cancelled.
    virtual std::optional<std::string> inputBox(const std::string& title, const std::string& prompt,
                                                const std::string& initial) = 0;
    // List choice; nullopt when cancelled, otherwise the value carried by the chosen item.
    virtual std::optional<uint16_t> chooseFromList(const ListChoice& choice) = 0;
    // The expander check list; false when cancelled. items' checked flags are written back.
    virtual bool chooseExpanders(const std::string& caption, std::vector<ExpanderItem>& items) {
        (void)caption; (void)items; return false;
    }
    // The port dialog; true when closed with Ok.
    virtual bool showPortDialog(PortDialogModel& model) = 0;

    // Main window.
    virtual void setFirmwareCaption(const std::string& text) = 0;  // the caption label
    virtual void setStatusBar(int panel, const std::string& text) { (void)panel; (void)text; }
    virtual void setInfoButtonVisible(bool visible) { (void)visible; }
    virtual void bringToFront() {}
    // Lock or unlock the commands around a session or a command.
    virtual void allDisable(bool stopToo) { (void)stopToo; }
    virtual void allEnable(bool flash) { (void)flash; }
    // The USB device list: lines shown, and whether the list is visible.
    virtual void setHidList(const std::vector<std::string>& lines, bool visible) {
        (void)lines; (void)visible;
    }
    virtual int hidListSelection() { return -1; }
};

}  // namespace isp
