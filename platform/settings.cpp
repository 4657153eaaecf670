/*
 * Formats a secret's name and byte count, never its bytes.
 */
#include "platform/settings.h"

namespace isp {

std::string redacted(const std::string& name, size_t length) {
    return "<" + name + ", " + std::to_string(length) + " bytes>";
}

}  // namespace isp
