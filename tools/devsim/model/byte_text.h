#pragma once
// Bytes as text and text in bytes: the hex forms of the log lines, and whether a window over the
// received bytes ends with a given sequence.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace isp::devsim {

inline std::string hex2(uint8_t b) {
    char s[3];
    std::snprintf(s, sizeof s, "%02X", b);
    return s;
}

inline std::string hexN(uint32_t v, int digits) {
    char s[16];
    std::snprintf(s, sizeof s, "%0*X", digits, v);
    return s;
}

inline std::string hexBytes(const std::vector<uint8_t>& v) {
    std::string s;
    for (uint8_t b : v) s += hex2(b);
    return s;
}

inline bool endsWith(const std::vector<uint8_t>& w, const uint8_t* pat, size_t n) {
    return w.size() >= n && std::equal(pat, pat + n, w.end() - static_cast<std::ptrdiff_t>(n));
}

}  // namespace isp::devsim
