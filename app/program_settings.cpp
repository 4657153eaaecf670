/*
 * Loads the settings file over s, then adds access defaults, and returns the file's result
 * unchanged.
 */
#include "app/program_settings.h"

#include "families/access_constants.h"

namespace isp {

SettingsFileResult LoadProgramSettings(Settings& s, const std::string& path, SettingsFileCheck check) {
    SettingsFileResult r = LoadSettingsFile(s, path, check);
    AddAccessDefaults(s);
    return r;
}

}  // namespace isp
