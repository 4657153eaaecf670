#pragma once
// The command line of isp-devsim: where the device appears and what it is (README.md lists the
// options). Errors print a message and exit with status 2, an unknown option with 64.
#include <string>
#include <vector>

#include "tools/devsim/profile.h"

namespace isp::devsim {

struct Options {
    DeviceProfile profile;
    std::string portsDir;
    int port = 0;
    std::string readyFile, logFile, dumpFile;
    bool pace = true;
};

// Reads the options; "--help" and "--version" print their text and end the process with 0, an
// unknown option ends it with 64.
Options parseCommandLine(int argc, char** argv);

// Every option name the parser accepts, in its order (taken from the parser itself).
std::vector<std::string> optionNames();
// The usage text: every option of optionNames(), with its value and description where the
// option documentation has one.
std::string helpText();

}  // namespace isp::devsim
