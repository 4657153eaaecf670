/*
 * Converts between UTF-8 std::string and UTF-16 std::wstring with the Windows code-page calls, and
 * turns system error codes into text. Each conversion measures its output with a first call and
 * fills a string of exactly that size with a second. Wide converts without checking the bytes,
 * while StrictWide reports invalid UTF-8 as a failure. Each function returns an empty string for
 * empty input or a failed call.
 */
#include "platform/win32/text.h"

#include <windows.h>

#include <cwchar>

namespace isp::win32 {
namespace {

// ok is set before the empty check, so an empty input is a success: StrictWide("") returns true
// with an empty result, and callers that need a name must refuse the empty case themselves.
std::wstring Convert(const std::string& s, DWORD flags, bool& ok) {
    ok = true;
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) {
        ok = false;
        return {};
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, flags, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

}  // namespace

std::wstring Wide(const std::string& s) {
    bool ok;
    return Convert(s, 0, ok);
}

bool StrictWide(const std::string& s, std::wstring& out) {
    bool ok;
    out = Convert(s, MB_ERR_INVALID_CHARS, ok);
    return ok;
}

// length counts wchar_t units and needs no terminating NUL, so neither string carries one: (L"ab",
// 2) gives "ab" of size 2.
std::string Utf8(const wchar_t* w, size_t length) {
    if (w == nullptr || length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

std::string Utf8(const std::wstring& w) { return Utf8(w.data(), w.size()); }

std::string Utf8(const wchar_t* w) { return w ? Utf8(w, std::wcslen(w)) : std::string(); }

// Only trailing line ends and spaces are cut; a final full stop stays, as in "The device is not
// ready.".
std::string SystemMessage(uint32_t code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text = n > 0 ? Utf8(buf, n) : std::string();
    // The system allocated the buffer, so it is freed with LocalFree whenever one was handed back.
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace isp::win32
