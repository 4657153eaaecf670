#pragma once
// Small helpers of the end-to-end tests: whole files as bytes, hex text of bytes, the last line of
// a program's output.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace isp::support {

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Upper-case hex, two digits a byte, no separators (the form isp-devsim's options take).
inline std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0xF];
    }
    return hex;
}

// The last non-empty line, without its line end.
inline std::string LastLine(const std::string& out) {
    const size_t end = out.find_last_not_of("\r\n");
    if (end == std::string::npos) return {};
    const size_t begin = out.find_last_of('\n', end);
    const size_t from = begin == std::string::npos ? 0 : begin + 1;
    return out.substr(from, end - from + 1);
}

}  // namespace isp::support
