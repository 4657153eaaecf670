#pragma once
// The decisions behind the protected files on Windows (platform/os_files.h), as pure functions
// over what the system reports about an opened file: its kind, its owner and its access list.
#include <cstdint>
#include <string>
#include <vector>

namespace isp::win32 {

inline constexpr const char* kAdministratorsSid = "S-1-5-32-544";
inline constexpr const char* kSystemSid = "S-1-5-18";
inline constexpr const char* kTrustedInstallerSid =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
inline constexpr const char* kOwnerRightsSid = "S-1-3-4";

// One entry of an access list.
struct AceFacts {
    uint8_t type = 0;   // ACCESS_ALLOWED_ACE_TYPE, ACCESS_DENIED_ACE_TYPE, ...
    uint8_t flags = 0;  // INHERIT_ONLY_ACE, ...
    uint32_t mask = 0;  // the access rights
    std::string sid;    // "S-1-1-0"; empty when the entry's layout holds no plain SID
};

struct SecurityFacts {
    std::string owner;  // SID text; empty when there is none
    bool hasDacl = false;
    std::vector<AceFacts> aces;
};

// True when the owner is Administrators, SYSTEM or TrustedInstaller (or trustedUser, the current
// user's SID when a test relaxes the owner; empty otherwise), and no entry that applies to the
// object itself allows anyone else to write, append, delete, change attributes, the access list
// or the owner. A missing access list lets everyone do everything. Entries that deny, audit or
// only pass down to new objects change nothing.
bool SecurityTrusted(const SecurityFacts& facts, const std::string& trustedUser);

// A plain file: on disk (GetFileType), neither a folder nor a reparse point (the attributes of
// GetFileInformationByHandle).
bool PlainFile(uint32_t fileType, uint32_t attributes);

}  // namespace isp::win32
