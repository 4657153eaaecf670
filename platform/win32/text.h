#pragma once
// Text between the program (UTF-8 everywhere) and the wide-character calls of Windows, converted
// the same way in every place: paths, command lines, console text, device strings, system messages.
#include <cstdint>
#include <string>

namespace isp::win32 {

// UTF-16 of UTF-8 text. Bytes that are not UTF-8 become U+FFFD (use StrictWide for paths).
std::wstring Wide(const std::string& s);
// UTF-16 of UTF-8 text; false for bytes that are not UTF-8 (a path must never change silently).
bool StrictWide(const std::string& s, std::wstring& out);
// UTF-8 of length UTF-16 units (a lone surrogate becomes U+FFFD).
std::string Utf8(const wchar_t* w, size_t length);
std::string Utf8(const std::wstring& w);
// UTF-8 of a NUL-terminated wide string.
std::string Utf8(const wchar_t* w);
// The system's own text for an error code, without its line end; empty when it has none.
std::string SystemMessage(uint32_t code);

}  // namespace isp::win32
