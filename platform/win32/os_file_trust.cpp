#include "platform/win32/file_trust.h"

#include <windows.h>

namespace isp::win32 {
namespace {

// Every right that changes a file or folder, its content, its entries, its attributes, its access
// list or its owner.
constexpr uint32_t kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                   FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                   GENERIC_ALL;

bool SystemPrincipal(const std::string& sid) {
    return sid == kAdministratorsSid || sid == kSystemSid || sid == kTrustedInstallerSid;
}

bool Allows(uint8_t type) {
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE ||
           type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
           type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}

}  // namespace

bool SecurityTrusted(const SecurityFacts& facts, const std::string& trustedUser) {
    const auto trusted = [&](const std::string& sid) {
        return !sid.empty() && (SystemPrincipal(sid) || sid == trustedUser);
    };
    if (!trusted(facts.owner) || !facts.hasDacl) return false;
    for (const AceFacts& ace : facts.aces) {
        if (!Allows(ace.type) || (ace.flags & INHERIT_ONLY_ACE) != 0 || (ace.mask & kChangeRights) == 0) continue;
        // OWNER RIGHTS stands for the owner, who is trusted by now.
        if (trusted(ace.sid) || ace.sid == kOwnerRightsSid) continue;
        return false;
    }
    return true;
}

bool PlainFile(uint32_t fileType, uint32_t attributes) {
    return fileType == FILE_TYPE_DISK &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace isp::win32
