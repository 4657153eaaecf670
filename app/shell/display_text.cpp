/*
 * Turns raw device bytes into printable UTF-8: valid multi-byte UTF-8 is kept, control bytes
 * become \xHH escapes, and other high bytes are read as Latin-1 and re-encoded.
 */
#include "app/shell/display_text.h"

#include <cstdio>

namespace isp {
namespace {

// Length of a valid UTF-8 sequence of two or more bytes at i, 0 when there is none.
size_t Utf8Sequence(const std::string& s, size_t i) {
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
    // Rejects overlong 3- and 4-byte forms, surrogates, code points above 0x10FFFF and the C1
    // controls 0x80..0x9F, so such bytes fall through to the per-byte rules.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp <= 0x9F))
        return 0;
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
        // With keepNewlines a CR before LF is dropped, so CRLF yields one newline, while a lone CR
        // is still escaped.
        if (keepNewlines && c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        if (keepNewlines && c == '\n') {
            out += '\n';
        } else if (c < 0x20 || c == 0x7F) {
            Escape(out, c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (size_t n = Utf8Sequence(bytes, i)) {
            out.append(bytes, i, n);
            i += n - 1;
        } else if (c < 0xA0) {
            Escape(out, c);
        } else {
            // A byte 0xA0..0xFF that starts no valid sequence counts as one Latin-1 character,
            // e.g. a lone 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace isp
