/*
 * Builds the help listing and the messages for bad arguments from the option tables and the raw
 * argument text.
 */
#include "platform/option_table.h"

#include <algorithm>

namespace isp {

std::string FormatOptionList(const std::vector<OptionInfo>& options) {
    size_t width = 0;
    // The width is the longest name plus, where there is one, a space and its value.
    for (const auto& o : options) width = std::max(width, o.name.size() + (o.value.empty() ? 0 : o.value.size() + 1));
    std::string out;
    for (const auto& o : options) {
        std::string head = "  " + std::string(o.name);
        if (!o.value.empty()) head += " " + std::string(o.value);
        out += head;
        if (!o.help.empty()) {
            // Each text starts at column width+6. With "--json FILE" (11) as the widest, its head
            // of 13 gets 4 spaces, and "--help" (head 8) gets 9, so both texts start at 17.
            out.append(width + 4 - head.size() + 2, ' ');
            out += o.help;
        }
        out += '\n';
    }
    return out;
}

std::string PrintableArgument(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so UTF-8 arguments stay readable.
        out += (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    return out;
}

std::string UnknownOptionMessage(std::string_view program, std::string_view option) {
    return std::string(program) + ": unknown option " + PrintableArgument(option) + " (" + std::string(program) +
           " --help lists the options)";
}

}  // namespace isp
