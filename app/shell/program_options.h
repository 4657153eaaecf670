#pragma once
// The options of isp ("--help", "--json FILE", ...) beside the positional arguments of the
// command line (port, mode, OVERWRITE, SetSN), which keep their meaning unchanged: an argument
// that starts with "--" is an option, everything else (also "-3" or "-$10") is positional, and
// "--" ends the options.
#include <string>
#include <vector>

#include "platform/option_table.h"

namespace isp {

struct ProgramOptions {
    bool help = false;
    bool version = false;
    std::string jsonFile;          // --json: the result object of each session; "-" = stdout
    std::string progressFile;      // --progress-json: progress as JSON lines; "-" = stdout
    std::string traceFile;         // --trace: the byte trace of the sessions
    std::vector<std::string> positional;
    std::string error;             // not empty: the command line cannot be used (exit 64)
};

// The option table the parser reads and the help text lists.
const std::vector<OptionInfo>& ProgramOptionTable();

// args are the arguments without the program name.
ProgramOptions ParseProgramOptions(const std::vector<std::string>& args);

// The text of "isp --help".
std::string ProgramHelpText();
// The text of "isp --version".
std::string ProgramVersionText();

// With a mode word, the first argument must select a port: the line that says why it does not,
// or empty when the arguments are fine (no mode word, or a port number 1..256).
std::string StartPortProblem(const std::vector<std::string>& positional);

}  // namespace isp
