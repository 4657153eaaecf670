#pragma once
// Security-relevant settings. Their defaults are compiled in; a system-wide configuration file
// that is owned by root and not writable by others may override them. They never come from the
// environment or the command line, and they are never logged or shown: a byte trace prints
// redacted() instead of the value.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace isp {

using Bytes = std::vector<uint8_t>;

struct Settings {
    // Key of the secure frames (both directions).
    std::array<uint8_t, 16> secureFrameKey{0x3C, 0x91, 0x5E, 0x07, 0xA2, 0x6B, 0xD4, 0x18,
                                           0xF0, 0x49, 0x2D, 0x86, 0xC5, 0x7A, 0x13, 0xE9};
    // Service-mode marker file and its exact content. The program sets the path to the system's
    // default place (DefaultServiceMarkerPath() of platform/os_files.h) before the settings file
    // is read; empty: no service mode.
    std::string serviceMarkerPath;
    std::string serviceMarkerContent = std::string("Mode 42\r\n", 9);
    // Limit of every otherwise unlimited wait in unattended runs.
    uint32_t unattendedLimitMs = 180000;
    // The audit log database; empty: the default place (platform/audit/audit_log.h), "none": no log.
    std::string auditLogPath;
    // Device access data: entry strings, request frames and the other access constants, by name.
    // Defaults come from the access-constants table (AddAccessDefaults, families/access_constants.h):
    // the program adds them after reading the settings file, for every name the file left out.
    std::map<std::string, Bytes> access;
};

// Text that stands in for a secret in traces: "<name, N bytes>".
std::string redacted(const std::string& name, size_t length);

}  // namespace isp
