#pragma once
// The program's settings: the compiled-in values, the system settings file over them, then the
// default access constants for every name the file did not give (a file value is never replaced).
#include <string>

#include "platform/os_files.h"
#include "platform/settings_file.h"

namespace isp {

SettingsFileResult LoadProgramSettings(Settings& s, const std::string& path = SystemSettingsPath(),
                                       SettingsFileCheck check = {});

}  // namespace isp
