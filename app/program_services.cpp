#include "app/program_services.h"

#include "engine/ispmod.h"
#include "engine/session.h"
#include "firmware/loader.h"
#include "link/hid_link.h"
#include "link/link.h"

namespace isp {

ShellServices ProgramServices() {
    ShellServices s;
    s.session = [](Context& c) { Programowanie(c); };
    s.readFiles = [](Context& c) { ReadFiles(c); };
    // The shell reloads the package the Program command points at (an empty name). A named
    // resource is loaded with its own length: only the built-in module image has one.
    s.openFile = [](Context& c, const std::string& name) {
        OpenFile(c, name, name == kIspModName ? kIspModLength : 0, 0);
    };
    s.hidChanged = [](Context& c) { HIDChange(c); };
    s.hidChosen = [](Context& c) { LBhiddevsDblClick(c); };
    s.releaseHid = [](Context& c) { HidReleaseCurrent(c); };
    s.keepAlive = [](Context& c) { KeepAliveTimer(c); };
    return s;
}

}  // namespace isp
