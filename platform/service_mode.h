#pragma once
// The service-mode test: true while the service marker file exists with exactly the configured
// content. It is evaluated afresh at every call.
//
// The marker must also be trustworthy (platform/os_files.h): a regular file that is not a link,
// owned by the system (root; on Windows Administrators, SYSTEM or TrustedInstaller), that no one
// else can write, in a folder that no one else can write to. Any failure counts as false.
#include "platform/os_files.h"
#include "platform/settings.h"

namespace isp {

struct MarkerTrust {
    // The owner that the marker and its folder must have. Tests that run unprivileged relax it to
    // their own user.
    FileOwner owner = FileOwner::System;
};

bool ServiceMode(const Settings& settings, const MarkerTrust& trust = {});

}  // namespace isp
