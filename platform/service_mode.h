#pragma once
// The service-mode test: true while the service marker file exists with exactly the configured
// content. It is evaluated afresh at every call.
//
// On POSIX the marker must also be trustworthy: a regular file (symbolic links are not followed),
// owned by the trusted owner (root), not writable by group or others, in a directory that only the
// trusted owner can write to. Any failure counts as false.
#include <cstdint>

#include "platform/settings.h"

namespace isp {

struct MarkerTrust {
    // The owner that the marker and its directory must have. Production uses root; tests that
    // run unprivileged pass their own user id.
    uint32_t ownerUid = 0;
};

bool ServiceMode(const Settings& settings, const MarkerTrust& trust = {});

}  // namespace isp
