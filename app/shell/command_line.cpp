/*
 * Parses the positional command line: an integer port number in decimal or hexadecimal, then an
 * optional mode word compared case-insensitively in ASCII only.
 */
#include "app/shell/command_line.h"

namespace isp {

std::optional<int32_t> ParseInteger(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    // A single "$", "x" or "X", or a two-character "0x"/"0X", switches to hexadecimal; "0x" alone
    // then has no digits and fails.
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) return std::nullopt;
    // Decimal values must fit a signed 32-bit number; unsigned hexadecimal ones may use all 32
    // bits ("$FFFFFFFF" is -1). A minus sign never wraps around to a positive value.
    const uint64_t limit = negative ? 0x80000000ull : (base == 16 ? 0xFFFFFFFFull : 0x7FFFFFFFull);
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        // value is at most 0xFFFFFFFF before each step, so the uint64_t multiply cannot overflow;
        // trailing spaces or any other character fail.
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (value > limit) return std::nullopt;
    }
    auto bits = static_cast<uint32_t>(value);
    // Negates in unsigned arithmetic, so "-2147483648" gives bits 0x80000000, the smallest
    // int32_t, and "$FFFFFFFF" passes through unchanged as -1.
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
}

std::string AsciiUpper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool IsFullAuto(const std::string& word) {
    const std::string w = AsciiUpper(word);
    return w == "FULLAUTO" || w == "FULLAUTODEFAULT";
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    if (args.empty()) return cl;
    auto port = ParseInteger(args[0]);
    if (!port || *port < 1 || *port > 256) return cl;  // also cancels the second argument
    cl.startPortGiven = true;
    cl.startPort = *port;
    // Any second word counts as a mode; a word that matches none of the keywords still sets
    // modeGiven, with both flags false.
    if (args.size() >= 2) {
        const std::string w = AsciiUpper(args[1]);
        cl.modeGiven = true;
        cl.autoExit = w == "FULLAUTO" || w == "FULLAUTODEFAULT";
        cl.restoreDefaults = w == "AUTODEFAULT" || w == "FULLAUTODEFAULT";
    }
    return cl;
}

}  // namespace isp
