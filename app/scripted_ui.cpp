/*
 * Implements the test interface. Each question becomes a line of text that is answered from the
 * queue or else by responder, recorded in the transcript together with its answer, and then parsed
 * into a reply. An answer that does not fit the question is listed in errors and yields the
 * negative result. The status panel is fixed at 80 by 13 and reports each completed line into
 * done_, which lines() joins with the current line. Display calls only store what they were given
 * or log a name in calls.
 */
#include "app/scripted_ui.h"

#include <sstream>

namespace isp {
namespace {

const char* KindName(MsgKind k) {
    switch (k) {
        case MsgKind::Information: return "information";
        case MsgKind::Warning: return "warning";
        case MsgKind::Error: return "error";
    }
    // Reached only for a value outside the three named kinds.
    return "?";
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// The whole string must be a number: "12" gives 12, while "12x" or a word gives nullopt, and
// stol's invalid or out-of-range exceptions also end as nullopt.
std::optional<long> Number(const std::string& s) {
    try {
        size_t used = 0;
        long v = std::stol(s, &used);
        if (used != s.size()) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

ScriptedUi::ScriptedUi() {
    panel_.setGeometry(80, 13);
    panel_.setListener(this);
}

void ScriptedUi::script(std::initializer_list<std::string> answers) {
    for (const auto& a : answers) answers_.push_back(a);
}

std::string ScriptedUi::next(const std::string& question) {
    // Queued answers come first. responder is asked only when the queue is empty, and without one
    // the answer is empty, which no question accepts.
    if (!answers_.empty()) {
        std::string a = answers_.front();
        answers_.pop_front();
        return a;
    }
    if (responder) return responder(question);
    return {};
}

std::vector<std::string> ScriptedUi::lines() const {
    std::vector<std::string> all = done_;
    // The current line is added only when the panel holds one.
    if (panel_.count() > 0) all.push_back(panel_.currentWhole());
    return all;
}

bool ScriptedUi::sawLine(const std::string& fragment) const {
    for (const auto& l : lines())
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

void ScriptedUi::message(MsgKind kind, const std::string& text) {
    transcript_.push_back(std::string("message ") + KindName(kind) + ": " + text);
}

Reply ScriptedUi::ask(AskKind kind, const std::string& text) {
    // The kind is written as its numeric value, so a responder has to match on that number.
    const std::string q = "ask " + std::to_string(static_cast<int>(kind)) + ": " + text;
    const std::string a = next(q);
    transcript_.push_back(q + " -> " + a);
    const bool withAll = kind == AskKind::ConfirmAll || kind == AskKind::WarningAll;
    if (a == "yes") return Reply::Yes;
    if (a == "no") return Reply::No;
    if (a == "cancel") return Reply::Cancel;
    // "all" counts only for the two kinds that show Yes to All; for any other kind it falls
    // through to an error.
    if (a == "all" && withAll) return Reply::YesToAll;
    errors_.push_back("no answer for " + q + " (got '" + a + "')");
    return Reply::No;
}

std::optional<std::string> ScriptedUi::inputBox(const std::string& title, const std::string& prompt,
                                                const std::string& initial) {
    const std::string q = "input " + title + ": " + prompt + " [" + initial + "]";
    const std::string a = next(q);
    transcript_.push_back(q + " -> " + a);
    // "input abc" gives "abc", and a bare "input" gives an empty string.
    if (StartsWith(a, "input ")) return a.substr(6);
    if (a == "input") return std::string();
    // "cancel" gives nullopt without an error entry.
    if (a != "cancel") errors_.push_back("no answer for " + q + " (got '" + a + "')");
    return std::nullopt;
}

std::optional<uint16_t> ScriptedUi::chooseFromList(const ListChoice& choice) {
    std::string q = std::string(choice.cardAddress ? "address " : "list ") + choice.caption + ": " +
                    choice.text;
    const std::string a = next(q);
    transcript_.push_back(q + " -> " + a);
    // "choose" matches an item's value, while "pick" takes an index: with item values 5 and 9,
    // "choose 9" and "pick 1" both return 9, but "choose 7" is an error.
    if (StartsWith(a, "choose ")) {
        auto v = Number(a.substr(7));
        if (v) {
            for (const auto& item : choice.items)
                if (item.second == *v) return item.second;
        }
    } else if (StartsWith(a, "pick ")) {
        auto i = Number(a.substr(5));
        if (i && *i >= 0 && static_cast<size_t>(*i) < choice.items.size())
            return choice.items[static_cast<size_t>(*i)].second;
    } else if (a == "default") {
        // "default" works only when the preselect index lies within the items; otherwise it is an
        // error.
        if (choice.preselect >= 0 && static_cast<size_t>(choice.preselect) < choice.items.size())
            return choice.items[static_cast<size_t>(choice.preselect)].second;
    } else if (a == "cancel") {
        return std::nullopt;
    }
    errors_.push_back("no answer for " + q + " (got '" + a + "')");
    return std::nullopt;
}

bool ScriptedUi::chooseExpanders(const std::string& caption, std::vector<ExpanderItem>& items) {
    const std::string q = "expanders " + caption;
    const std::string a = next(q);
    transcript_.push_back(q + " -> " + a);
    if (a == "ok") return true;
    if (a == "cancel") return false;
    // "all" and "none" change only enabled items and leave disabled ones as they were.
    if (a == "all" || a == "none") {
        for (auto& item : items)
            if (item.enabled) item.checked = a == "all";
        return true;
    }
    if (StartsWith(a, "tick ")) {
        // "tick" first clears every enabled item, then sets the listed ones, silently skipping
        // indices that are not numbers, out of range or disabled: "tick 0,x,2" ticks 0 and 2.
        for (auto& item : items)
            if (item.enabled) item.checked = false;
        std::stringstream list(a.substr(5));
        std::string part;
        while (std::getline(list, part, ',')) {
            auto i = Number(part);
            if (i && *i >= 0 && static_cast<size_t>(*i) < items.size() && items[static_cast<size_t>(*i)].enabled)
                items[static_cast<size_t>(*i)].checked = true;
        }
        return true;
    }
    errors_.push_back("no answer for " + q + " (got '" + a + "')");
    return false;
}

bool ScriptedUi::showPortDialog(PortDialogModel& model) {
    const std::string q = "port " + model.caption;
    const std::string a = next(q);
    transcript_.push_back(q + " -> " + a);
    if (a == "cancel") return false;
    std::stringstream words(a);
    std::string w;
    bool understood = false;
    // An answer is understood only if a check or ok word sets the flag and no later word breaks
    // the loop, so "check button 1 +rst" succeeds while "+rst" alone is an error.
    while (words >> w) {
        if (w == "check") {
            std::string button, n;
            words >> button >> n;
            auto i = Number(n);
            // A missing "button" word, a non-number or an index past the captions rejects the
            // whole answer.
            if (button != "button" || !i || *i < 0 ||
                static_cast<size_t>(*i) >= model.buttonCaptions.size()) {
                understood = false;
                break;
            }
            model.checked = static_cast<int>(*i);
            understood = true;
        } else if (w == "ok") {
            understood = true;
        } else if ((w[0] == '+' || w[0] == '-') && w.size() > 1) {
            const bool on = w[0] == '+';
            const std::string name = w.substr(1);
            PortDialogCheck* box = name == "slow" ? &model.slow
                                  : name == "rst" ? &model.rst
                                  : name == "rs485" ? &model.rs485
                                  : name == "direct" ? &model.directRS : nullptr;
            if (!box) {
                understood = false;
                break;
            }
            box->checked = on;
        } else {
            understood = false;
            break;
        }
    }
    if (!understood) {
        errors_.push_back("no answer for " + q + " (got '" + a + "')");
        return false;
    }
    // Ok is only available with an enabled port checked.
    return model.okEnabled();
}

void ScriptedUi::allDisable(bool stopToo) {
    calls_.push_back(stopToo ? "allDisable stop" : "allDisable");
    // The call is recorded, then ShellUi's own version still runs.
    ShellUi::allDisable(stopToo);
}

void ScriptedUi::allEnable(bool flash) {
    calls_.push_back(flash ? "allEnable flash" : "allEnable");
    ShellUi::allEnable(flash);
}

void ScriptedUi::setHidList(const std::vector<std::string>& lines, bool visible) {
    hidLines_ = lines;
    hidVisible_ = visible;
}

void ScriptedUi::showInfo(const InfoText& info) {
    // Every InfoText shown is kept in order for infoShown().
    info_.push_back(info);
    calls_.push_back("showInfo");
}

}  // namespace isp
