#pragma once
// A command-line option as the usage texts list it. Each program keeps one table of these beside
// its parser, and its --help text is generated from that table.
#include <string>
#include <string_view>
#include <vector>

namespace isp {

struct OptionInfo {
    std::string_view name;   // "--json"
    std::string_view value;  // "FILE", or empty when the option takes no value
    std::string_view help;   // one line
};

// The options as indented lines: "  --json FILE   text", the texts aligned in one column.
std::string FormatOptionList(const std::vector<OptionInfo>& options);

// A command-line argument for a message: control characters become '?'.
std::string PrintableArgument(std::string_view text);

// The text for an unknown option or a missing value, naming the help option.
std::string UnknownOptionMessage(std::string_view program, std::string_view option);

// Exit status for a command line that cannot be used (the usage error of sysexits.h).
inline constexpr int kUsageExitStatus = 64;

}  // namespace isp
