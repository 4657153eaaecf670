/*
 * Shows the status panel on a console and reads stdin lines while the event loop keeps running.
 * The StatusPanel calls back panelChanged, lineAdded and progressChanged; on a terminal drawLive
 * keeps the current line redrawn in place, and clearLive erases it before any lasting write so
 * that it always stays the last line. onInput cuts the read bytes into lines and routes each one
 * to a waiting prompt, a USB list choice, the stop callback or the command queue. readLine pumps
 * the loop until an answer, end of input or a cancel arrives, and the question and choice methods
 * build on it; when quiet() holds they never read.
 */
#include "app/console/console_ui.h"

#include <algorithm>
#include <sstream>

#include "app/shell/display_text.h"
#include "engine/context.h"

namespace isp {
namespace {

// ASCII letters only; bytes of UTF-8 text pass unchanged.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Carriage returns are trimmed too, so CRLF input gives the same line as LF; a line of blanks only
// becomes empty.
std::string TrimSpaces(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Digits only, no sign, at most six of them, so the value (at most 999999) cannot overflow a long;
// "012" gives 12.
std::optional<long> Number(const std::string& s) {
    if (s.empty() || s.size() > 6) return std::nullopt;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// "&Ok" -> "Ok"; "&&" -> "&".
std::string NoAccel(const std::string& s) {
    std::string out;
    // An '&' is dropped and the character after it is kept as it is, so "a&&b" gives "a&b"; a lone
    // '&' at the end stays.
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&' && i + 1 < s.size()) {
            ++i;
        }
        out += s[i];
    }
    return out;
}

const char* KindPrefix(MsgKind k) {
    switch (k) {
        case MsgKind::Information: return "Information: ";
        case MsgKind::Warning: return "Warning: ";
        case MsgKind::Error: return "Error: ";
    }
    // Reached only for a value outside the enum's three kinds.
    return "";
}

}  // namespace

// The low byte is the result and the next byte the region: 0x4102 gives "RESULT=2 REGION=A
// EXITCODE=16642". Region 0 prints "-", and a non-printable region is escaped by DisplayText.
std::string ResultLine(uint32_t exitCode) {
    const uint32_t result = exitCode & 0xFFu;
    const uint32_t region = (exitCode >> 8) & 0xFFu;
    std::string letter = "-";
    if (region >= 0x21 && region <= 0x7E) letter = std::string(1, static_cast<char>(region));
    else if (region != 0) letter = DisplayText(std::string(1, static_cast<char>(region)));
    return "RESULT=" + std::to_string(result) + " REGION=" + letter +
           " EXITCODE=" + std::to_string(exitCode);
}

// Whether stdout is a terminal is fixed here for the object's lifetime; the panel is 80 columns
// wide.
ConsoleUi::ConsoleUi(IEventLoop& loop, IConsoleIo& io)
    : loop_(loop), io_(io), tty_(io.outIsTerminal()) {
    panel_.setGeometry(80, StatusPanel::kMaxRows);
    panel_.setListener(this);
}

// Reading is stopped only if it is still running, since end of input already stops it.
ConsoleUi::~ConsoleUi() {
    if (watching_) io_.stopReading();
}

void ConsoleUi::write(const std::string& s) { io_.write(s); }

// The live line is erased first and redrawn after, so the printed line lands above it.
void ConsoleUi::print(const std::string& text) {
    clearLive();
    write(text + "\n");
    drawLive();
}

void ConsoleUi::prepare() { panel_.clear(); }

// ----- status panel output -----

void ConsoleUi::clearLive() {
    // Carriage return, then the ANSI erase to the end of the line.
    if (liveShown_) write("\r\x1b[K");
    liveShown_ = false;
}

void ConsoleUi::drawLive() {
    // Nothing is drawn when stdout is not a terminal, after finish(), or while the panel is empty.
    if (!tty_ || finished_ || panel_.count() == 0) return;
    std::string text = panel_.currentTrimmed();
    const int bar = panel_.barPercentage();
    if (bar >= 0) {
        // The line ends in the percentage; draw it as a bar after the text.
        std::string pct = std::to_string(bar) + "%";
        // With "Writing 45%" and bar 45, the text becomes "Writing" and filled = 45*30/100 = 13,
        // so 13 '#' and 17 '.' follow it.
        if (text.size() >= pct.size()) text.resize(text.size() - pct.size());
        while (!text.empty() && text.back() == ' ') text.pop_back();
        const int width = 30, filled = bar * width / 100;
        text = DisplayText(text) + " [" + std::string(static_cast<size_t>(filled), '#') +
               std::string(static_cast<size_t>(width - filled), '.') + "] " + pct;
    } else {
        text = DisplayText(text);
    }
    write("\r\x1b[K" + text);
    liveShown_ = true;
}

void ConsoleUi::panelChanged() {
    if (tty_) drawLive();
}

// A completed line is written for good; resetting lastPrinted_ makes the next percentage on a
// non-terminal print at once.
void ConsoleUi::lineAdded(const std::string& text) {
    if (onLine) onLine(text);
    clearLive();
    write(DisplayText(text) + "\n");
    lastPrinted_ = -1;
}

void ConsoleUi::progressChanged(int percent) {
    if (tty_) return;  // drawn live
    // The first percentage after a line prints, then each one at least 25 above the last printed,
    // and 100 once: 0, 10, 30, 55, 80, 100 prints 0, 30, 55, 80, 100.
    const bool due = lastPrinted_ < 0 || percent >= lastPrinted_ + 25 ||
                     (percent == 100 && lastPrinted_ < 100);
    if (!due) return;
    lastPrinted_ = percent;
    std::string text = panel_.currentTrimmed();
    const std::string pct = std::to_string(percent) + "%";
    if (text.size() >= pct.size()) text.resize(text.size() - pct.size());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    write(DisplayText(text) + " " + pct + "\n");
}

void ConsoleUi::finish() {
    // A second call does nothing; afterwards drawLive draws no more, and the line is printed
    // whole, untrimmed.
    if (finished_) return;
    clearLive();
    if (panel_.count() > 0) write(DisplayText(panel_.currentWhole()) + "\n");
    finished_ = true;
}

void ConsoleUi::printResult(uint32_t exitCode) { write(ResultLine(exitCode) + "\n"); }

// ----- input -----

void ConsoleUi::startInput() {
    // Once input has ended, reading is never started again.
    if (watching_ || eof_) return;
    watching_ = true;
    io_.startReading([this](const std::string& bytes) { onInput(bytes); });
}

void ConsoleUi::onInput(const std::string& bytes) {
    // An empty chunk means end of input.
    if (bytes.empty()) {
        eof_ = true;
        if (watching_) io_.stopReading();
        watching_ = false;
        return;
    }
    inBuf_.append(bytes);
    // More than 4096 bytes without a newline are dropped, which bounds the buffer; the line then
    // loses its start.
    if (inBuf_.size() > 4096 && inBuf_.find('\n') == std::string::npos) inBuf_.clear();
    size_t nl;
    while ((nl = inBuf_.find('\n')) != std::string::npos) {
        std::string line = TrimSpaces(inBuf_.substr(0, nl));
        inBuf_.erase(0, nl + 1);
        // While a prompt waits, every line, empty ones too, is an answer, queued in typed order.
        if (prompting_) {
            answers_.push_back(line);
            continue;
        }
        const std::string word = Lower(line);
        if (hidVisible_) {
            // A number within the shown list chooses that entry (1 becomes index 0); out of range,
            // the line falls through.
            if (auto v = Number(word); v && *v >= 1 && static_cast<size_t>(*v) <= hidLines_.size()) {
                hidSelection_ = static_cast<int>(*v) - 1;
                if (onHidChosen) onHidChosen();
                continue;
            }
        }
        // "s" means Stop only while a session runs; otherwise it is queued like any other command.
        if ((word == "s" || word == "stop") && ctx_ && ctx_->session.sessionRunning) {
            if (onStopLine) onStopLine();
            continue;
        }
        // Empty lines outside prompts are dropped.
        if (!line.empty()) commands_.push_back(line);
    }
}

std::optional<std::string> ConsoleUi::takeCommand() {
    if (commands_.empty()) return std::nullopt;
    std::string c = commands_.front();
    commands_.pop_front();
    return c;
}

bool ConsoleUi::quiet() const { return ctx_ && ctx_->quiet(); }

// After end of input only answers typed ahead can still be read.
bool ConsoleUi::mayRead() const { return !quiet() && (!eof_ || !answers_.empty()); }

std::optional<std::string> ConsoleUi::readLine(const std::string& prompt) {
    clearLive();
    write(prompt);
    if (!mayRead()) {
        write("\n");
        return std::nullopt;
    }
    // Lines typed ahead answer before any waiting begins.
    if (!answers_.empty()) {
        std::string a = answers_.front();
        answers_.pop_front();
        if (!tty_) write(a + "\n");
        return a;
    }
    // Reading started only for this prompt is stopped again afterwards, so the prompt leaves the
    // reading state as it found it.
    const bool wasWatching = watching_;
    startInput();
    prompting_ = true;
    cancelled_ = false;
    // The event loop keeps running (timers, port, USB) while the operator types. Lines typed
    // ahead answer the next prompts in order.
    while (answers_.empty() && !eof_ && !cancelled_) loop_.pump(1000);
    prompting_ = false;
    if (!wasWatching && watching_) {
        io_.stopReading();
        watching_ = false;
    }
    // No answer means end of input or cancelPrompt(); both give nullopt.
    if (answers_.empty()) {
        write("\n");
        return std::nullopt;
    }
    std::string a = answers_.front();
    answers_.pop_front();
    if (!tty_) write(a + "\n");  // echo, so that a transcript shows the answer
    return a;
}

// ----- messages and questions -----

void ConsoleUi::message(MsgKind kind, const std::string& text) {
    print(KindPrefix(kind) + DisplayText(text, true));
}

Reply ConsoleUi::ask(AskKind kind, const std::string& text) {
    const bool withAll = kind == AskKind::ConfirmAll || kind == AskKind::WarningAll;
    const std::string choices = withAll ? " [y]es / [n]o / [a]ll: " : " [y]es / [n]o: ";
    const std::string head = (kind == AskKind::Warning || kind == AskKind::WarningAll) ? "Warning: " : "";
    // Unrecognised answers ask again; "a" counts only when the kind offers All, and nullopt counts
    // as No.
    for (;;) {
        auto line = readLine(head + DisplayText(text, true) + choices);
        if (!line) {
            print("  -> No");
            return Reply::No;
        }
        const std::string a = Lower(*line);
        if (a == "y" || a == "yes") return Reply::Yes;
        if (a == "n" || a == "no") return Reply::No;
        if (withAll && (a == "a" || a == "all")) return Reply::YesToAll;
    }
}

std::optional<std::string> ConsoleUi::inputBox(const std::string& title, const std::string& prompt,
                                               const std::string& initial) {
    auto line = readLine(DisplayText(title) + ": " + DisplayText(prompt, true) + " [" +
                         DisplayText(initial) + "] (empty keeps it, \".\" cancels): ");
    // "." cancels and an empty line keeps the initial value.
    if (!line || *line == ".") return std::nullopt;
    if (line->empty()) return initial;
    return *line;
}

std::optional<uint16_t> ConsoleUi::chooseFromList(const ListChoice& choice) {
    // order maps each shown position to an item index; the stable sort keeps items with equal
    // captions in their given order.
    std::vector<size_t> order(choice.items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (choice.sorted)
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return choice.items[a].first < choice.items[b].first;
        });
    print(DisplayText(choice.caption));
    if (!choice.text.empty()) print(DisplayText(choice.text, true));
    for (size_t k = 0; k < order.size(); ++k) {
        // preselect is an item index, not a shown position, so the star follows the item after
        // sorting.
        const bool pre = static_cast<int>(order[k]) == choice.preselect;
        print((pre ? " *" : "  ") + std::to_string(k + 1) + ") " +
              DisplayText(choice.items[order[k]].first));
    }
    const bool hasDefault =
        choice.preselect >= 0 && static_cast<size_t>(choice.preselect) < choice.items.size();
    // Without reading, the preselected item is taken if valid, else the choice is cancelled.
    if (quiet()) {
        if (!hasDefault) {
            print("  -> " + NoAccel(choice.cancelText));
            return std::nullopt;
        }
        const auto& item = choice.items[static_cast<size_t>(choice.preselect)];
        print("  -> " + DisplayText(item.first));
        return item.second;
    }
    for (;;) {
        auto line = readLine("Number" + std::string(hasDefault ? " (empty = *)" : "") +
                             ", \"c\" = " + NoAccel(choice.cancelText) + ": ");
        if (!line || Lower(*line) == "c") return std::nullopt;
        if (line->empty() && hasDefault) return choice.items[static_cast<size_t>(choice.preselect)].second;
        auto v = Number(*line);
        // With items B and A sorted, 1 shows A, and typing 1 returns A's value, not its index.
        if (v && *v >= 1 && static_cast<size_t>(*v) <= order.size())
            return choice.items[order[static_cast<size_t>(*v) - 1]].second;
    }
}

// Toggles change the caller's items in place and stay changed even when the dialog is cancelled;
// "1 3" toggles items 1 and 3, and fixed items never change.
bool ConsoleUi::chooseExpanders(const std::string& caption, std::vector<ExpanderItem>& items) {
    auto show = [&] {
        print(DisplayText(caption));
        for (size_t i = 0; i < items.size(); ++i) {
            const auto& it = items[i];
            print(std::string(it.checked ? " [x] " : " [ ] ") + std::to_string(i + 1) + ") " +
                  DisplayText(it.text) + (it.enabled ? "" : "  (fixed)"));
        }
    };
    show();
    if (quiet()) {
        print("  -> as ticked");
        return true;
    }
    for (;;) {
        auto line = readLine("Numbers toggle, \"all\", \"none\", empty = Ok, \"c\" = Cancel: ");
        if (!line || Lower(*line) == "c") return false;
        const std::string a = Lower(*line);
        if (a.empty()) return true;
        if (a == "all" || a == "none") {
            for (auto& it : items)
                if (it.enabled) it.checked = a == "all";
        } else {
            std::stringstream words(a);
            std::string w;
            while (words >> w) {
                auto v = Number(w);
                if (v && *v >= 1 && static_cast<size_t>(*v) <= items.size()) {
                    auto& it = items[static_cast<size_t>(*v) - 1];
                    if (it.enabled) it.checked = !it.checked;
                }
            }
        }
        show();
    }
}

bool ConsoleUi::showPortDialog(PortDialogModel& model) {
    struct Opt {
        const char* key;
        PortDialogCheck* box;
    };
    // Each option word typed toggles its checkbox while that box is visible.
    const Opt opts[] = {{"slow", &model.slow}, {"rst", &model.rst}, {"rs485", &model.rs485},
                        {"direct", &model.directRS}};
    auto show = [&] {
        print(DisplayText(NoAccel(model.caption)));
        // Buttons are listed from index 1; model.checked holds a button index.
        for (size_t i = 1; i < model.buttonCaptions.size(); ++i) {
            const bool en = i < model.buttonEnabled.size() && model.buttonEnabled[i];
            print(std::string(static_cast<int>(i) == model.checked ? " (*) " : " ( ) ") +
                  std::to_string(i) + ") " + DisplayText(NoAccel(model.buttonCaptions[i])) +
                  (en ? "" : "  (not available)"));
        }
        for (const auto& o : opts)
            if (o.box->visible)
                print(std::string(o.box->checked ? " [x] " : " [ ] ") + o.key + ": " +
                      DisplayText(NoAccel(o.box->caption)));
    };
    show();
    if (quiet()) {
        const bool ok = model.okEnabled();
        // Without reading, the dialog accepts only when the model allows Ok, reporting the checked
        // button.
        print(ok ? "  -> " + DisplayText(NoAccel(model.buttonCaptions[static_cast<size_t>(model.checked)]))
                 : "  -> Cancel");
        return ok;
    }
    for (;;) {
        std::string prompt = "Port number, option name to toggle";
        if (model.scanVisible && model.rescan) prompt += ", \"scan\"";
        prompt += ", empty = Ok, \"c\" = Cancel: ";
        auto line = readLine(prompt);
        if (!line || Lower(*line) == "c") return false;
        const std::string a = Lower(*line);
        if (a.empty()) {
            if (model.okEnabled()) return true;
            print("Choose an available port first.");
            continue;
        }
        if (a == "scan" && model.scanVisible && model.rescan) {
            model.rescan();
        } else if (auto v = Number(a)) {
            // A number is taken only when it is in range of both button vectors and that button is
            // enabled; otherwise the line is ignored.
            if (*v >= 1 && static_cast<size_t>(*v) < model.buttonCaptions.size() &&
                static_cast<size_t>(*v) < model.buttonEnabled.size() &&
                model.buttonEnabled[static_cast<size_t>(*v)])
                model.checked = static_cast<int>(*v);
        } else {
            for (const auto& o : opts)
                if (o.box->visible && a == o.key) o.box->checked = !o.box->checked;
        }
        show();
    }
}

void ConsoleUi::setFirmwareCaption(const std::string& text) {
    // The loader clears the caption before each load; only a new caption is worth a line.
    if (text.empty() || text == caption_) return;
    caption_ = text;
    // The window shows the caption on two lines; the console joins them.
    std::string oneLine;
    for (size_t i = 0; i < text.size(); ++i) {
        // "\r\n" becomes one space unless a space already follows: "A\r\nB" and "A\r\n B" both
        // give "A B".
        if (text.compare(i, 2, "\r\n") == 0) {
            ++i;
            if (i + 1 < text.size() && text[i + 1] != ' ') oneLine += ' ';
            continue;
        }
        oneLine += text[i];
    }
    print("Firmware: " + DisplayText(oneLine));
}

void ConsoleUi::setStatusBar(int panel, const std::string& text) {
    (void)panel;
    (void)text;  // the port name also appears in the status lines
}

void ConsoleUi::setHidList(const std::vector<std::string>& lines, bool visible) {
    // An unchanged list prints nothing; any change drops the earlier selection.
    const bool changed = lines != hidLines_ || visible != hidVisible_;
    if (!changed) return;
    hidLines_ = lines;
    hidVisible_ = visible;
    hidSelection_ = -1;
    if (!visible) return;
    // An unattended run chooses by itself: the list is shown, nothing is asked.
    print(quiet() ? "USB devices:" : "USB devices (type a number and Enter to choose):");
    for (size_t i = 0; i < lines.size(); ++i) print("  " + std::to_string(i + 1) + ") " + DisplayText(lines[i]));
}

void ConsoleUi::commandsChanged(const CommandState& state) {
    (void)state;
    // The state is not used; the callback lets a pending Stop be tried again.
    if (onCommandsChanged) onCommandsChanged();
}

void ConsoleUi::showInfo(const InfoText& info) {
    print("Info:");
    for (const auto& l : info.lines) print("  " + DisplayText(l));
}

}  // namespace isp
