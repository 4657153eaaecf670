#pragma once
// The text work of starting a station on Windows, apart so that it is tested on its own: the
// command line (the child splits it again by the rules of the C runtime, CommandLineToArgvW) and
// the environment block.
#include <string>
#include <utility>
#include <vector>

namespace isp::batch {

// One argument in double quotes such that the C runtime's splitting gives it back unchanged:
// backslashes are doubled where a quote follows them, and a quote in the text gets a backslash.
// Every argument is quoted, the empty one too. UTF-8 in, UTF-8 out.
std::string QuoteArgument(const std::string& argument);

// The whole command line: the program and its arguments, each quoted, separated by spaces.
std::string CommandLine(const std::string& program, const std::vector<std::string>& arguments);

// An environment block for CreateProcessW (CREATE_UNICODE_ENVIRONMENT): the entries of current
// (a block as GetEnvironmentStringsW gives it: "name=value\0...\0\0") with the names of set
// replaced or added, names compared without regard to case; sorted by name without regard to
// case, as the system keeps it; ends with two NULs.
std::wstring EnvironmentBlock(const wchar_t* current, const std::vector<std::pair<std::wstring, std::wstring>>& set);

}  // namespace isp::batch
