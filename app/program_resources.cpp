/*
 * Serves compiled-in resources by name: the ISP-module name yields the built-in image, a button
 * picture's name yields its text, and any other name fails with bytes unchanged.
 */
#include "app/program_resources.h"

#include "app/resources/button_pictures.h"
#include "engine/ispmod.h"

namespace isp {

bool ProgramResources::find(const std::string& name, std::string& bytes) const {
    if (name == kIspModName) {
        bytes = IspModResource();
        return true;
    }
    if (const char* xpm = ButtonPicture(name)) {
        bytes = xpm;
        return true;
    }
    return false;
}

}  // namespace isp
