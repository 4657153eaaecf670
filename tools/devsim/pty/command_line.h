#pragma once
// The command line of isp-devsim: where the device appears and what it is (README.md lists the
// options). Errors print a message and exit with status 2, an unknown option with 64.
#include <string>
#include <vector>

#include "tools/devsim/hid/hid_module.h"
#include "tools/devsim/profile.h"

namespace isp::devsim {

struct Options {
    DeviceProfile profile;
    // A bus of expanders (--expander starts each member); empty for a single device.
    std::vector<DeviceProfile> bus;
    std::string portsDir;
    int port = 0;
    std::string readyFile, logFile, dumpFile;
    bool pace = true;
    // --hid-bus: serve the simulated HID bus at this address (a Unix socket's path or
    // tcp:<loopback host>:<port>) with one USB module (hid.isp is the profile above).
    std::string hidBus;
    HidModuleProfile hid;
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
