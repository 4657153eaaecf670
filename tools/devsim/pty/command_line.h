#pragma once
// The command line of isp-devsim: where the device appears and what it is (README.md lists the
// options). Errors print a message and exit with status 2.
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
    // --hid-bus: serve the simulated HID bus at this path with one USB module (hid.isp is the
    // profile above).
    std::string hidBus;
    HidModuleProfile hid;
};

Options parseCommandLine(int argc, char** argv);

}  // namespace isp::devsim
