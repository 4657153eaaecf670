#pragma once
// Version and type policy: what the session shows and asks between identification and erase
// (type check with its cross-grades, region floors, older-version question), the ISP-module
// update, and the default-settings restore after a successful write. The serial number has a
// file of its own (serial_number.h).

//
// Version records are identification texts: byte 0 the type byte, byte 1 the record kind (2 or
// 3), the version text from byte 2 ("d.dd", then for kind 3 " yyyy-mm-dd ..." or
// ".bbb yyyy-mm-dd ..."). Character positions in comments count from 1, as the operator reads
// them, so "the third character" is byte 2.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/context.h"

namespace isp {

// Record kind (the second character), 0 when the text is too short.
uint8_t RecordKind(std::string_view record);
// The version text from the third character on.
std::string VersionText(std::string_view record);

// The two version lines; the shorter text is padded with blanks to the other's length. With
// hardwareLineShown the "Program version in hardware" line is already the current line.
void ShowVersions(Context& ctx, bool hardwareLineShown);

// The lowest file version a device type accepts once it reports a region; nullptr = no floor.
const char* DowngradeFloorOf(uint16_t type);
// A floor refuses the file when the type has one and the file is below it or is not of kind 3.
bool FloorRefuses(uint16_t type, std::string_view fileRecord);
// Applies the floor (only when the device reported a region): on refusal shows the lines and
// returns false; the caller restarts the device and ends the session.
bool CheckDowngradeFloor(Context& ctx);

// The type check. True when the device may take the file (patching the image for the cross-grade
// pairs that need it); false after "Versions conflict !!!" was shown.
bool TypeCheckPasses(Context& ctx);

// The older-version rule on the two records.
bool FileIsOlder(std::string_view device, std::string_view file, std::string_view moduleVersion);
// The older-version question. Returns false when the operator declined. `older` receives the
// rule's result (false when the rule does not apply in this run).
bool OlderVersionStep(Context& ctx, bool severalDevices, bool& older);
// The confirmation questions before programming (attended runs only). False = declined.
bool DecisionQuestions(Context& ctx, bool severalDevices, bool fileOlder);

// The ISP-module update of type 40: when the module is older than 1.09, load the built-in module
// image in place of the file's program and mark the update pending.
enum class ModuleUpdate { NotNeeded, Prepared, Failed };
ModuleUpdate PrepareModuleUpdate(Context& ctx);

// Default-settings restore after a successful write (asks or takes the preset flag).
void RestoreDefaultsStep(Context& ctx);
bool RestoreDefaultsExchange(Context& ctx);
// Types whose devices offer the default-settings restore for the loaded file's version.
bool OffersRestore(uint16_t type, std::string_view fileRecord);

}  // namespace isp
