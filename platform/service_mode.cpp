#include "platform/service_mode.h"

namespace isp {

bool ServiceMode(const Settings& settings, const MarkerTrust& trust) {
    const std::string& want = settings.serviceMarkerContent;
    if (settings.serviceMarkerPath.empty()) return false;
    ProtectedFileCheck check;
    check.owner = trust.owner;
    check.maxSize = want.size();
    check.trustedFolder = true;
    // Exact length and exact bytes: a longer file is TooLarge, a shorter one compares unequal.
    const ProtectedFile marker = ReadProtectedFile(settings.serviceMarkerPath, check);
    return marker.status == ProtectedFileStatus::Read && marker.content == want;
}

}  // namespace isp
