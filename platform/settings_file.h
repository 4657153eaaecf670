#pragma once
// The system-wide configuration file. It may override the compiled-in settings, but only when it
// is a regular file owned by the system (root; on Windows Administrators or SYSTEM) that no one
// else can write (platform/os_files.h); otherwise it is not read at all. Values are never logged
// or echoed: warnings name the file and the line only.
//
// Format: one "key = value" per line; blank lines and lines starting with '#' are ignored.
//   secureFrameKey       = 32 hexadecimal digits (16 bytes)
//   serviceMarkerPath    = a path
//   serviceMarkerContent = hexadecimal bytes (spaces between bytes allowed)
//   unattendedLimitMs    = decimal milliseconds
//   access.<name>        = hexadecimal bytes of the named device access entry
//   auditLog             = full path of the audit log database, or "none" (a relative path is
//                          refused with a warning)
#include <string>

#include "platform/os_files.h"
#include "platform/settings.h"

namespace isp {

struct SettingsFileCheck {
    // The file must belong to the system (root; Administrators or SYSTEM). Only tests relax this
    // to their own user.
    bool requireSystemOwner = true;
};

struct SettingsFileResult {
    bool read = false;     // the file was trusted and read
    std::string warning;   // one line for the operator, empty when all is well; never a value
};

// Applies the file at path to s. A missing file leaves the defaults without a warning.
SettingsFileResult LoadSettingsFile(Settings& s, const std::string& path = SystemSettingsPath(),
                                    SettingsFileCheck check = {});

}  // namespace isp
