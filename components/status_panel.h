#pragma once
// The status panel's model: a column of fixed-width lines with per-character attributes, stage
// results written right-aligned into the current line, and a progress percentage. The front ends
// draw it; they learn about changes through the listener.
//
// A text longer than the panel is cut on the panel only: every line also keeps its whole text
// (wholeLine), which the console, the reports and the window's tooltip give in full.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace isp {

// Attribute byte: bit 0 red, bit 1 green, bit 2 blue, bit 3 bold.
enum Attr : uint8_t {
    kAttrPlain = 0,
    kAttrResult = 4,
    kAttrBanner = 8,
    kAttrError = 9,
    kAttrSuccess = 10,
    kAttrGood = 12,
};

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The panel's colours, derived from the system's button-face and button-text colours.
struct PanelColours {
    Rgb background;
    Rgb text;
    Rgb shade;          // per channel (7 x background + text) / 8: the not-yet-done part of a bar
    uint8_t level = 255;  // intensity of the attribute colours: 208 on light backgrounds
};

PanelColours MakePanelColours(Rgb background, Rgb text);
// Colour of a character with the given attribute: bits 0..2 select red, green and blue at the
// panel's level and combine; with none of them set, the text colour.
Rgb AttrColour(const PanelColours& colours, uint8_t attr);
inline bool AttrBold(uint8_t attr) { return (attr & 8) != 0; }

class StatusPanel {
public:
    static constexpr int kMaxRows = 256;
    static constexpr int kMaxColumns = 255;

    struct Listener {
        virtual ~Listener() = default;
        // Some lines changed; redraw.
        virtual void panelChanged() = 0;
        // The application title (the taskbar text) changed.
        virtual void titleChanged(const std::string& title) { (void)title; }
        // A line was completed: a later add() or clear() moved past it (the console prints it
        // then). The text is the line's whole text (wholeLine).
        virtual void lineAdded(const std::string& text) { (void)text; }
        // A progress percentage was drawn on the current line.
        virtual void progressChanged(int percent) { (void)percent; }
    };

    // Geometry in characters; the front end measures its font. Clears the panel.
    void setGeometry(int columns, int rows);
    void setListener(Listener* l) { listener_ = l; }
    Listener* listener() const { return listener_; }
    void setCaption(const std::string& windowCaption) { caption_ = windowCaption; }
    const std::string& caption() const { return caption_; }

    void clear();                                                 // AMclear
    void add(const std::string& text);                            // AMadd
    void status(const std::string& text, int minWidth, uint8_t attr);  // AMstatus
    void progress(int position, int total, int minStep);          // AMprogress

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    int count() const { return count_; }
    // Line i (0-based, i < count()): exactly columns() characters.
    const std::string& line(int i) const { return lines_[static_cast<size_t>(i)]; }
    const std::array<uint8_t, kMaxColumns>& attrs(int i) const { return attrs_[static_cast<size_t>(i)]; }
    int lastPercentage() const { return lastPercent_; }
    // Percentage of the bar drawn on the current line, -1 when the line shows none (a new line
    // or a stage result redraws the line without it).
    int barPercentage() const { return bar_; }
    const std::string& title() const { return title_; }
    // Text of the current line without padding (for messages and tests).
    std::string currentTrimmed() const;
    // Line i's whole text: the panel's line without its padding when nothing of it was cut, else
    // the stage text and its result in full, two blanks apart.
    std::string wholeLine(int i) const;
    std::string currentWhole() const { return count_ > 0 ? wholeLine(count_ - 1) : std::string(); }
    // True when the panel shows line i cut (its whole text is longer).
    bool lineCut(int i) const { return whole_[static_cast<size_t>(i)].cut; }

private:
    void setTitle(const std::string& t);
    void changed();

    int columns_ = 80, rows_ = 24, count_ = 0;
    int lastPercent_ = -100;
    int bar_ = -1;
    std::array<std::string, kMaxRows> lines_{};
    std::array<std::array<uint8_t, kMaxColumns>, kMaxRows> attrs_{};
    struct Whole {
        std::string stage;   // the text the line was added with
        std::string result;  // the last stage result written into it
        bool cut = false;    // the panel could not show all of them
    };
    std::array<Whole, kMaxRows> whole_{};
    std::string caption_ = "ISP";
    std::string title_;
    Listener* listener_ = nullptr;
};

}  // namespace isp
