#pragma once
// A user interface for tests: answers come from a queue, every message, question and dialog is
// recorded, and the status panel keeps every line it ever showed.
//
// Answers (one queued string per question or dialog, in order):
//   ask:              "yes", "no", "all" (Yes to All), "cancel"
//   inputBox:         "input <text>", "cancel"
//   chooseFromList:   "choose <value>", "pick <index>", "default" (the preselected item), "cancel"
//   chooseExpanders:  "ok" (as ticked), "all", "none", "tick <i>,<j>,...", "cancel"
//   showPortDialog:   "check button <n>" followed by option words "+slow", "+rst", "+rs485",
//                     "+direct" or "-slow" ... to tick or untick them; "ok"; "cancel"
// A question without a fitting answer gets No / Cancel and is listed in errors().
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/shell_ui.h"
#include "components/status_panel.h"

namespace isp {

class ScriptedUi : public ShellUi, private StatusPanel::Listener {
public:
    ScriptedUi();

    // Queue answers.
    void script(std::initializer_list<std::string> answers);
    void answer(const std::string& a) { answers_.push_back(a); }
    size_t pendingAnswers() const { return answers_.size(); }
    // Called for a question when the queue is empty; returns the answer string.
    std::function<std::string(const std::string& question)> responder;

    // Records.
    const std::vector<std::string>& transcript() const { return transcript_; }  // messages, questions
    const std::vector<std::string>& errors() const { return errors_; }
    const std::vector<std::string>& calls() const { return calls_; }  // allDisable/allEnable/...
    // Every line the panel showed, in order (completed lines and the current one, trimmed).
    std::vector<std::string> lines() const;
    bool sawLine(const std::string& fragment) const;
    const std::string& firmwareCaption() const { return caption_; }
    const std::string& statusBar(int panel) const { return bar_[panel == 0 ? 0 : 1]; }
    const std::vector<std::string>& hidLines() const { return hidLines_; }
    bool hidListVisible() const { return hidVisible_; }
    int hidSelection = -1;  // what hidListSelection() returns
    const std::vector<InfoText>& infoShown() const { return info_; }
    // The window options as last shown.
    const std::optional<WindowOptions>& shownOptions() const { return options_; }
    void optionsChanged(const WindowOptions& options) override { options_ = options; }

    // IUserInterface
    StatusPanel& status() override { return panel_; }
    void message(MsgKind kind, const std::string& text) override;
    Reply ask(AskKind kind, const std::string& text) override;
    std::optional<std::string> inputBox(const std::string& title, const std::string& prompt,
                                        const std::string& initial) override;
    std::optional<uint16_t> chooseFromList(const ListChoice& choice) override;
    bool chooseExpanders(const std::string& caption, std::vector<ExpanderItem>& items) override;
    bool showPortDialog(PortDialogModel& model) override;
    void setFirmwareCaption(const std::string& text) override { caption_ = text; }
    void setStatusBar(int panel, const std::string& text) override { bar_[panel == 0 ? 0 : 1] = text; }
    void bringToFront() override { calls_.push_back("bringToFront"); }
    void allDisable(bool stopToo) override;
    void allEnable(bool flash) override;
    void setHidList(const std::vector<std::string>& lines, bool visible) override;
    int hidListSelection() override { return hidSelection; }
    void showInfo(const InfoText& info) override;

private:
    std::string next(const std::string& question);
    void panelChanged() override {}
    void lineAdded(const std::string& text) override { done_.push_back(text); }

    StatusPanel panel_;
    std::deque<std::string> answers_;
    std::vector<std::string> transcript_, errors_, calls_, done_;
    std::string caption_;
    std::string bar_[2];
    std::vector<std::string> hidLines_;
    bool hidVisible_ = false;
    std::vector<InfoText> info_;
    std::optional<WindowOptions> options_;
};

}  // namespace isp
