/*
 * Keeps the panel's fixed-width lines, their attribute bytes and each line's whole text. Every
 * text-changing operation ends by calling the listener. add scrolls and fills the current line,
 * status right-aligns a result into it, and progress writes a percentage at its end. The current
 * line is always the one at count_ - 1, so status and progress do nothing until add has run.
 */
#include "components/status_panel.h"

#include <algorithm>

namespace isp {

PanelColours MakePanelColours(Rgb background, Rgb text) {
    PanelColours c;
    c.background = background;
    c.text = text;
    auto mix = [](uint8_t bg, uint8_t fg) {
        // Weights the background 7 to 1 against the text. A background channel of 240 and a text
        // channel of 0 give (1680 + 0) / 8 = 210.
        return static_cast<uint8_t>((7 * static_cast<int>(bg) + static_cast<int>(fg)) / 8);
    };
    c.shade = {mix(background.r, text.r), mix(background.g, text.g), mix(background.b, text.b)};
    const int brightness = background.r + background.g + background.b;
    // A channel sum above 672 means an average above 224. Grey 240 sums to 720, so the attribute
    // colours are dimmed to 208.
    c.level = brightness > 672 ? 208 : 255;
    return c;
}

Rgb AttrColour(const PanelColours& colours, uint8_t attr) {
    // Only the low three bits choose a colour, so the bold bit alone (kAttrBanner, 8) keeps the
    // text colour.
    if ((attr & 7) == 0) return colours.text;
    const uint8_t l = colours.level;
    return {static_cast<uint8_t>(attr & 1 ? l : 0), static_cast<uint8_t>(attr & 2 ? l : 0),
            static_cast<uint8_t>(attr & 4 ? l : 0)};
}

void StatusPanel::setGeometry(int columns, int rows) {
    // Clamped to between 1 and the array sizes, so the row and column indexes stay inside lines_
    // and attrs_.
    columns_ = std::clamp(columns, 1, kMaxColumns);
    rows_ = std::clamp(rows, 1, kMaxRows);
    clear();
}

void StatusPanel::clear() {
    // The current line is reported as completed before it is erased, so the console still prints
    // it.
    if (listener_ && count_ > 0) listener_->lineAdded(currentWhole());
    for (auto& l : lines_) l.clear();
    for (auto& w : whole_) w = Whole{};
    for (auto& a : attrs_) a.fill(0);
    count_ = 0;
    // With -100 the next progress call passes the minStep test: a result of 0 percent is already
    // 100 above it.
    lastPercent_ = -100;
    bar_ = -1;
    changed();
}

void StatusPanel::changed() {
    if (listener_) listener_->panelChanged();
}

void StatusPanel::setTitle(const std::string& t) {
    title_ = t;
    if (listener_) listener_->titleChanged(t);
}

std::string StatusPanel::currentTrimmed() const {
    if (count_ == 0) return {};
    std::string s = lines_[static_cast<size_t>(count_ - 1)];
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string StatusPanel::wholeLine(int i) const {
    const Whole& w = whole_[static_cast<size_t>(i)];
    // An uncut line shows everything on the panel, so its padded panel text is enough.
    if (!w.cut) {
        std::string s = lines_[static_cast<size_t>(i)];
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    std::string s = w.stage;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    const size_t first = w.result.find_first_not_of(' ');
    // The result is added without its leading blanks, and with no separator when the stage text is
    // empty.
    if (first != std::string::npos) s += (s.empty() ? "" : "  ") + w.result.substr(first);
    return s;
}

namespace {
std::string BeforeColon(const std::string& s) {
    auto colon = s.find(':');
    return colon == std::string::npos ? s : s.substr(0, colon);
}
}  // namespace

void StatusPanel::add(const std::string& text) {
    // Reports the line being left, not the new one.
    if (listener_ && count_ > 0) listener_->lineAdded(currentWhole());
    if (count_ < rows_) {
        ++count_;
    } else {
        // When full, all rows move up one place, and the new text overwrites the last row.
        for (int i = 1; i < rows_; ++i) {
            lines_[static_cast<size_t>(i - 1)] = lines_[static_cast<size_t>(i)];
            attrs_[static_cast<size_t>(i - 1)] = attrs_[static_cast<size_t>(i)];
            whole_[static_cast<size_t>(i - 1)] = std::move(whole_[static_cast<size_t>(i)]);
        }
    }
    // Cut and then padded to exactly columns_ characters, which line() promises.
    std::string s = text.substr(0, static_cast<size_t>(columns_));
    s.resize(static_cast<size_t>(columns_), ' ');
    auto idx = static_cast<size_t>(count_ - 1);
    lines_[idx] = s;
    attrs_[idx].fill(0);
    // The uncut text is kept as the stage text, and the line is marked cut only if it did not fit.
    whole_[idx] = Whole{text, "", text.size() > static_cast<size_t>(columns_)};
    lastPercent_ = -100;
    bar_ = -1;
    setTitle(caption_ + " - " + BeforeColon(s));
    changed();
}

void StatusPanel::status(const std::string& text, int minWidth, uint8_t attr) {
    if (count_ == 0) return;
    const auto cols = static_cast<size_t>(columns_);
    std::string t = text.substr(0, cols);
    while (t.size() < cols && static_cast<int>(t.size()) < minWidth) t.insert(t.begin(), ' ');
    while (!(t.size() >= 2 && t[0] == ' ' && t[1] == ' ') && t.size() < cols) t.insert(t.begin(), ' ');
    auto idx = static_cast<size_t>(count_ - 1);
    std::string& line = lines_[idx];
    // The result covers the end of the line: cut when the text itself is longer than the panel or
    // when it covers part of the stage text.
    Whole& whole = whole_[idx];
    // The result takes the last t.size() columns. The stage is covered when any non-blank stage
    // character falls in those columns.
    const size_t from = cols - t.size();
    const bool coversStage = whole.stage.size() > from &&
                             whole.stage.find_first_not_of(' ', from) < std::min(whole.stage.size(), cols);
    whole.result = text;
    whole.cut = whole.cut || text.size() > cols || coversStage;
    // Overwrites the tail of the line, leaving at least two blanks before the result when there is
    // room. "OK" becomes "  OK".
    line = line.substr(0, cols - t.size()) + t;
    for (size_t i = cols - t.size(); i < cols; ++i) attrs_[idx][i] = attr;
    // The result replaced any drawn bar, so front ends must not draw one on this line.
    bar_ = -1;
    setTitle(caption_);
    changed();
}

void StatusPanel::progress(int position, int total, int minStep) {
    if (count_ == 0) return;
    // Multiplied in 64 bits so that position × 100 cannot overflow int. With a total of 0, the
    // position itself is taken as the percentage.
    int64_t wide = total != 0 ? static_cast<int64_t>(position) * 100 / total : position;
    const int pct = static_cast<int>(std::clamp<int64_t>(wide, 0, 100));
    // Rises smaller than minStep, and falls, are skipped. With the last value at 40 and minStep 5,
    // 43 is not drawn.
    if (pct - lastPercent_ < minStep) return;
    lastPercent_ = pct;
    bar_ = pct;
    const auto cols = static_cast<size_t>(columns_);
    std::string t = std::to_string(pct) + "%";
    if (t.size() > cols) t.resize(cols);
    auto idx = static_cast<size_t>(count_ - 1);
    std::string& line = lines_[idx];
    std::string rest = line.substr(0, cols - t.size());
    line = rest + t;
    // The title shows the percentage first, then the line up to its first colon.
    setTitle(caption_ + " - " + BeforeColon(t + " - " + rest));
    if (listener_) listener_->progressChanged(pct);
    changed();
}

}  // namespace isp
