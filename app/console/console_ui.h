#pragma once
// The console front end: status lines on stdout, questions and choices on the terminal.
//
// Output: a status line is printed when it is complete (the next line starts, the panel is
// cleared, or the run ends). On a terminal the current line is also shown live and redrawn in
// place, with a bar while a percentage runs; when stdout is not a terminal only a few
// percentages are printed (every 25 %). Text from devices and packages is printed with its
// control characters escaped.
//
// Input: questions, the input box and the choice dialogs read a line from stdin while the event
// loop keeps running (timers, the serial port and USB events go on). In an unattended run the
// console never reads stdin: questions are answered No, boxes Cancel, and choices take their
// preselected item. End of input answers like Cancel.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/shell_ui.h"
#include "components/status_panel.h"
#include "platform/console_io.h"
#include "platform/event_loop.h"

namespace isp {

class ConsoleUi : public ShellUi, private StatusPanel::Listener {
public:
    ConsoleUi(IEventLoop& loop, IConsoleIo& io);
    ~ConsoleUi() override;

    // Start reading stdin outside prompts too: lines that are not answers are queued as
    // commands (takeCommand), a number chooses from a shown USB list, "s" is Stop at once.
    void startInput();
    bool inputEnded() const { return eof_; }
    std::optional<std::string> takeCommand();
    std::function<void()> onStopLine;  // "s" typed while a session runs
    std::function<void()> onHidChosen; // a number typed while the USB list is shown

    // A prompt is waiting for a line; cancelPrompt() ends it as Cancel (a signal).
    bool inPrompt() const { return prompting_; }
    void cancelPrompt() { cancelled_ = true; }

    // Each completed status line as it is printed (e.g. for the byte trace's stage records).
    std::function<void(const std::string&)> onLine;

    // Called whenever the command record changes (a pending Stop may now be allowed).
    std::function<void()> onCommandsChanged;

    // End of run: print the current line, then the result line.
    void finish();
    void printResult(uint32_t exitCode);
    void print(const std::string& text);  // a line of the console's own (already safe) text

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
    void setHidList(const std::vector<std::string>& lines, bool visible) override;
    int hidListSelection() override { return hidSelection_; }

    // ShellUi
    void commandsChanged(const CommandState& state) override;
    void showInfo(const InfoText& info) override;
    void prepare() override;

private:
    bool quiet() const;
    bool mayRead() const;
    std::optional<std::string> readLine(const std::string& prompt);
    void onInput(const std::string& bytes);
    void write(const std::string& s);
    void clearLive();
    void drawLive();
    void panelChanged() override;
    void lineAdded(const std::string& text) override;
    void progressChanged(int percent) override;

    IEventLoop& loop_;
    IConsoleIo& io_;
    bool tty_;
    StatusPanel panel_;
    bool watching_ = false, eof_ = false;
    bool prompting_ = false, cancelled_ = false;
    std::string inBuf_;
    std::deque<std::string> answers_, commands_;
    bool liveShown_ = false;
    int lastPrinted_ = -1;
    bool finished_ = false;
    std::string caption_;
    std::vector<std::string> hidLines_;
    bool hidVisible_ = false;
    int hidSelection_ = -1;
};

// The last line of a console run: RESULT=<result> REGION=<letter or -> EXITCODE=<decimal>.
std::string ResultLine(uint32_t exitCode);

}  // namespace isp
