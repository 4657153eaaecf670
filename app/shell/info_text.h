#pragma once
// The text of the Info window: the programs of the file, one per line, with their " v" (version)
// columns aligned.
#include <string>
#include <vector>

namespace isp {

struct InfoText {
    std::vector<std::string> lines;  // without line ends
    size_t longest = 0;              // length of the longest line, in characters
    std::string joined() const;      // lines joined with "\n"
};

InfoText BuildInfoText(const std::vector<std::string>& programList);

}  // namespace isp
