/*
 * Helpers for HID devices. ParseReportDescriptor walks a report descriptor to size the longest
 * input and output report buffers. WideToUtf8 turns the device's wide strings into UTF-8.
 * UsbLocationFromSysPath picks the USB port name out of a device path. None of them keeps state.
 */
#include "platform/posix/hid_descriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace isp {

HidReportSizes ParseReportDescriptor(const uint8_t* d, size_t len) {
    HidReportSizes out;
    uint32_t reportSize = 0, reportCount = 0;
    uint8_t reportId = 0;
    struct Globals {
        uint32_t size, count;
        uint8_t id;
    };
    std::vector<Globals> stack;
    std::map<uint8_t, uint32_t> inBits, outBits;
    size_t i = 0;
    // A truncated item stops the walk, and the sizes summed so far are kept.
    while (i < len) {
        uint8_t prefix = d[i];
        if (prefix == 0xFE) {  // long item: skip
            if (i + 2 >= len) break;
            // A long item gives its data size in the next byte, followed by a tag byte, so it
            // spans 3 plus that size.
            i += 3u + d[i + 1];
            continue;
        }
        size_t sz = prefix & 3;
        // The low two bits give 0, 1, 2 or 4 data bytes, read little-endian below.
        if (sz == 3) sz = 4;
        if (i + 1 + sz > len) break;
        uint32_t v = 0;
        for (size_t k = 0; k < sz; ++k) v |= uint32_t(d[i + 1 + k]) << (8 * k);
        // Masking the size bits leaves the type and tag. Report Size, Count and ID are global
        // items; Input and Output are main items.
        uint8_t tag = prefix & 0xFC;
        switch (tag) {
            case 0x74: reportSize = v; break;          // Report Size
            case 0x94: reportCount = v; break;         // Report Count
            case 0x84:                                 // Report ID
                reportId = static_cast<uint8_t>(v);
                out.numbered = true;
                break;
            // Only these three globals are saved and restored, and a Pop with nothing pushed is
            // ignored.
            case 0xA4: stack.push_back({reportSize, reportCount, reportId}); break;  // Push
            case 0xB4:                                                             // Pop
                if (!stack.empty()) {
                    reportSize = stack.back().size;
                    reportCount = stack.back().count;
                    reportId = stack.back().id;
                    stack.pop_back();
                }
                break;
            // Bits are summed per report number, and unnumbered reports count under 0.
            case 0x80: inBits[reportId] += reportSize * reportCount; break;   // Input
            case 0x90: outBits[reportId] += reportSize * reportCount; break;  // Output
            default: break;
        }
        i += 1 + sz;
    }
    auto longest = [&](const std::map<uint8_t, uint32_t>& m) {
        uint32_t best = 0;
        // Example: report 1 with Report Size 8 and Report Count 64 sums 512 bits, or 64 bytes, so
        // its buffer is 65.
        for (auto& [id, bits] : m) best = std::max(best, (bits + 7) / 8);
        best += 1;  // the report number byte (0 for unnumbered reports) leads every buffer
        return static_cast<uint16_t>(std::min<uint32_t>(best, 65535));
    };
    out.input = inBits.empty() ? 0 : longest(inBits);
    out.output = outBits.empty() ? 0 : longest(outBits);
    return out;
}

std::string WideToUtf8(const wchar_t* w) {
    std::string out;
    if (!w) return out;
    auto put = [&](uint32_t c) {
        // Unpaired surrogates and values above U+10FFFF become U+FFFD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (; *w; ++w) {
        uint32_t c = static_cast<uint32_t>(*w);
        // With a 16-bit wchar_t, a high surrogate followed by a low one is joined: D83D DE00 gives
        // 1F600, written as four bytes. The w[1] test stops at the terminator.
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c <= 0xDBFF && w[1]) {
                uint32_t lo = static_cast<uint32_t>(w[1]);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                    ++w;
                }
            }
        }
        put(c);
    }
    return out;
}

std::string UsbLocationFromSysPath(const std::string& path) {
    // The last component of the form <bus>-<port>[.<port>...] (no ':' interface suffix).
    std::string best;
    size_t start = 0;
    // The test is <= so the text after the last '/' is checked too. A trailing '/' gives an empty
    // component, which fails.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string c = path.substr(start, end - start);
        size_t dash = c.find('-');
        bool ok = dash != std::string::npos && dash > 0 && dash + 1 < c.size();
        for (size_t k = 0; ok && k < c.size(); ++k) {
            char ch = c[k];
            if (k == dash) continue;
            if (k < dash) ok = ch >= '0' && ch <= '9';
            else ok = (ch >= '0' && ch <= '9') || ch == '.';
        }
        // Later matches replace earlier ones. In .../usb1/1-2/1-2.3/1-2.3:1.0 the result is 1-2.3,
        // because the last component holds a ':'.
        if (ok) best = c;
        start = end + 1;
    }
    return best;
}

}  // namespace isp
