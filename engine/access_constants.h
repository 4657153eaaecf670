#pragma once
// Device access constants: the entry strings and the other fixed byte strings that devices accept
// as requests to enter ISP mode. They are defaults of Settings::access; a root-owned system-wide
// configuration may replace them. Never log or show them: traces print redacted() instead.
#include <string>

#include "platform/settings.h"

namespace isp {

// Adds every default that the settings do not hold yet (values already present are kept).
void AddAccessDefaults(Settings& s);

// Names of the access entries, one per family or per type where a type has its own variant.
namespace access {
inline std::string Entry(const std::string& key) { return "entry." + key; }
inline constexpr const char* kChallengeRequest = "entry.7.request";  // 9 bytes
inline constexpr const char* kChallengeReply = "entry.7.reply";      // 9 bytes
inline constexpr const char* kChallengeFixed = "entry.7.fixed";      // 6 bytes
}  // namespace access

// The bytes of a named access entry; empty when the settings lack it.
const Bytes& AccessBytes(const Settings& s, const std::string& name);

}  // namespace isp
