#include "platform/display_text.h"

#include <cstdint>
#include <cstdio>

namespace isp {
namespace {

// Characters that change how the text around them is laid out or read without showing
// themselves: bidirectional controls (a right-to-left override turns "exe.txt" around), zero-width
// characters, the soft hyphen, line and paragraph separators and the other format characters.
bool FormatCharacter(uint32_t cp) {
    struct Range {
        uint32_t first, last;
    };
    static constexpr Range kFormat[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
        {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
        {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const Range& r : kFormat)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

// Length of a valid UTF-8 sequence of two or more bytes at i, 0 when there is none; cp is the
// character it encodes.
size_t Utf8Sequence(const std::string& s, size_t i, uint32_t& cpOut) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1Fu; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0Fu; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07u; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3Fu);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp <= 0x9F))
        return 0;
    cpOut = cp;
    return n;
}

void Escape(std::string& out, unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
}

}  // namespace

std::string DisplayText(const std::string& bytes, bool keepNewlines) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (keepNewlines && c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        if (keepNewlines && c == '\n') {
            out += '\n';
        } else if (c < 0x20 || c == 0x7F) {
            Escape(out, c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (uint32_t cp = 0; size_t n = Utf8Sequence(bytes, i, cp)) {
            for (size_t k = 0; k < n; ++k) {
                if (FormatCharacter(cp))
                    Escape(out, static_cast<unsigned char>(bytes[i + k]));
                else
                    out += bytes[i + k];
            }
            i += n - 1;
        } else if (c < 0xA0 || FormatCharacter(c)) {
            Escape(out, c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace isp
