#pragma once
// Device access constants: the entry strings and the other fixed byte strings that devices accept
// as requests to enter ISP mode. Every type has entries of its own ("entry.<type>", and for the
// challenge "entry.<type>.request" / ".reply" / ".fixed"), so that the system settings file can
// change one type without its family; types of one family share their default value. They are
// defaults of Settings::access; a root-owned system-wide configuration may replace them. Never
// log or show them: traces print redacted() instead.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/settings.h"

namespace isp {

// Adds every default that the settings do not hold yet (values already present are kept).
void AddAccessDefaults(Settings& s);

// Names of the access entries.
namespace access {
inline std::string Entry(std::string_view key) { return "entry." + std::string(key); }
inline std::string Entry(uint16_t type) { return Entry(std::to_string(type)); }
inline std::string ChallengeRequest(uint16_t type) { return Entry(type) + ".request"; }
inline std::string ChallengeReply(uint16_t type) { return Entry(type) + ".reply"; }
inline std::string ChallengeFixed(uint16_t type) { return Entry(type) + ".fixed"; }
// Receiver cards: command, alternative command, and the card's two replies.
inline std::string CardCommand(uint16_t type) { return Entry(type) + ".command"; }
inline std::string CardAltCommand(uint16_t type) { return Entry(type) + ".alt"; }
inline std::string CardReply(uint16_t type) { return Entry(type) + ".reply"; }
inline std::string CardAltReply(uint16_t type) { return Entry(type) + ".altreply"; }
// Start-text entry: four bytes per attempt (divisor, parity, start word high and low byte).
inline std::string StartAttempts(uint16_t type) { return Entry(type) + ".attempts"; }
// Keypads and modules: the module request frame, and for the "ISP" challenge the running key's
// start value and addend (one byte each) and the 6-byte prefix of the module frames that carry
// the response.
inline std::string ModuleRequest(uint16_t type) { return Entry(type) + ".request"; }
inline std::string KeyStart(uint16_t type) { return Entry(type) + ".keystart"; }
inline std::string KeyAddend(uint16_t type) { return Entry(type) + ".keyadd"; }
inline std::string ModulePrefix(uint16_t type) { return Entry(type) + ".prefix"; }
// USB network modules: the start command of the module's ISP side (the request is Entry(type)).
inline std::string ModuleStart(uint16_t type) { return Entry(type) + ".start"; }
}  // namespace access

// The bytes of a named access entry; empty when the settings lack it.
const Bytes& AccessBytes(const Settings& s, const std::string& name);

}  // namespace isp
