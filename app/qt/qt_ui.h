/*
 * Declares QtUi, which owns a status panel model and, through unique pointers, the main window and
 * its dialogs. The constructor builds all of them and the destructor frees them in reverse order.
 * Each interface call is forwarded to one of these objects, and each object is also exposed by
 * reference for code that needs the widgets directly. The panel reports its changes back through
 * the privately inherited listener.
 */
#pragma once
// The Qt front end: the main window and the five dialogs behind IUserInterface.
#include <memory>

#include "app/shell/shell_ui.h"
#include "components/status_panel.h"

namespace isp {

class IResources;
class Shell;
class TispFORM;
class TISP_RS;
class TISP_CH;
class TISP_ADR;
class TISP_EXP;
class TISP_INFO;

class QtUi : public ShellUi, private StatusPanel::Listener {
public:
    // Creates the main window and the dialogs, in this order.
    explicit QtUi(const IResources& resources);
    ~QtUi() override;

    // Connects the window's commands, options and close request to the shell.
    void connectShell(Shell& shell);

    // These dereference owned pointers that are set from construction until destruction, so they
    // are valid for the object's whole life.
    TispFORM& form() { return *form_; }
    TISP_RS& portDialog() { return *rs_; }
    TISP_CH& choiceDialog() { return *ch_; }
    TISP_ADR& addressDialog() { return *adr_; }
    TISP_EXP& expanderDialog() { return *exp_; }
    TISP_INFO& infoDialog() { return *info_; }

    // IUserInterface
    StatusPanel& status() override { return panel_; }
    void message(MsgKind kind, const std::string& text) override;
    Reply ask(AskKind kind, const std::string& text) override;
    std::optional<std::string> inputBox(const std::string& title, const std::string& prompt,
                                        const std::string& initial) override;
    std::optional<uint16_t> chooseFromList(const ListChoice& choice) override;
    bool chooseExpanders(const std::string& caption, std::vector<ExpanderItem>& items) override;
    bool showPortDialog(PortDialogModel& model) override;
    void setFirmwareCaption(const std::string& text) override;
    void setStatusBar(int panel, const std::string& text) override;
    void bringToFront() override;
    void setHidList(const std::vector<std::string>& lines, bool visible) override;
    int hidListSelection() override;

    // ShellUi
    void commandsChanged(const CommandState& state) override;
    void optionsChanged(const WindowOptions& options) override;
    void focusDoNotScan() override;
    void showInfo(const InfoText& info) override;
    void prepare() override;

private:
    // Called by panel_ when its contents change, and redraws the window's panel widget.
    void panelChanged() override;
    void titleChanged(const std::string& title) override;

    // Declared before form_, so it is constructed before the form that is built on it and
    // destroyed after it.
    StatusPanel panel_;
    std::unique_ptr<TispFORM> form_;
    std::unique_ptr<TISP_RS> rs_;
    std::unique_ptr<TISP_CH> ch_;
    std::unique_ptr<TISP_ADR> adr_;
    std::unique_ptr<TISP_EXP> exp_;
    std::unique_ptr<TISP_INFO> info_;
};

}  // namespace isp
