#pragma once
// The command line: a serial port number, then an unattended-mode keyword.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace isp {

// Integer conversion of a whole argument: leading spaces, an optional "+" or "-", then decimal
// digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X". Any other character, no digit
// at all, or a value that does not fit 32 bits makes it not a number; a negative value must fit a
// signed 32-bit number, so that "-$FFFFFFFF" is not 1.
std::optional<int32_t> ParseInteger(const std::string& text);

// Upper case for ASCII letters only; other bytes are kept (locale-independent).
std::string AsciiUpper(std::string text);

struct CommandLine {
    bool startPortGiven = false;  // first argument is a number in 1..256
    int32_t startPort = 0;
    bool modeGiven = false;       // ... and a second argument is present: unattended
    bool autoExit = false;        // "FULLAUTO" or "FULLAUTODEFAULT"
    bool restoreDefaults = false; // "AUTODEFAULT" or "FULLAUTODEFAULT"
};

// args are the arguments without the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The second argument names a full-automatic mode.
bool IsFullAuto(const std::string& word);

}  // namespace isp
