/*
 * Pads each program entry before its first " v" so every " v" starts at the same column, and joins
 * the lines for display.
 */
#include "app/shell/info_text.h"

#include <algorithm>

namespace isp {

std::string InfoText::joined() const {
    std::string s;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) s += '\n';
        s += lines[i];
    }
    return s;
}

InfoText BuildInfoText(const std::vector<std::string>& programList) {
    size_t column = 0;  // largest 0-based position of " v"
    for (const auto& entry : programList) {
        auto p = entry.find(" v");
        if (p != std::string::npos) column = std::max(column, p);
    }
    InfoText info;
    for (const auto& entry : programList) {
        std::string line = entry;
        auto p = line.find(" v");
        // E.g. "A v1" and "Long v2" give column 4, so "A v1" gets three spaces; entries without "
        // v" are kept as they are.
        if (p != std::string::npos) line.insert(p, column - p, ' ');
        info.longest = std::max(info.longest, line.size());
        info.lines.push_back(std::move(line));
    }
    return info;
}

}  // namespace isp
