#pragma once
// The package loader: loads one image into the work image (from the program file, from a slot of
// a firmware set, or from a built-in "Data" resource), decides the device type, sets the firmware
// caption, and at start-up walks every package of the program file once.
#include <cstdint>
#include <string>

#include "firmware/firmware_context.h"

namespace isp {

inline constexpr const char* kFileReadError = "File read error";
inline constexpr const char* kNoSpaceText = "No space to load firmwares.";
inline constexpr const char* kDoublyDefinedText = "Doubly defined firmware.";
inline constexpr const char* kIncompleteSetText = "Incomplete set of firmwares.";
inline constexpr const char* kExpanderSetCaption = "INTARIS expanders (RS-485)";

// Loads one image.
// - resourceName not empty: the "Data" resource of that name, resourceSize = its package length N.
// - resourceName empty: the slot holding wantedType when wantedType is not 0 (after reading, a
//   wantedType of 0 picks the set member by priority), otherwise package ctx.loader.programCursor
//   of the program file (ctx.p.programPath), read at the place where ReadFiles found it (the file
//   is searched first when it was not); a package no longer at that place is a read error.
// Success shows in ctx.loader.loadedFileName, ctx.loader.programCursor (0 = no such package or
// the load failed) and ctx.session.deviceType.
void OpenFile(FirmwareContext& ctx, const std::string& resourceName, uint32_t resourceSize,
              uint16_t wantedType);

// Opens the program file once, finds where its packages lie (ctx.loader.packageIndex) and loads
// each of them: fills the slots, the program and package lists, and checks the firmware sets. Stops early when the application is to end
// (ctx.session.endApplication).
void ReadFiles(FirmwareContext& ctx);

// Sets the firmware caption unless it is frozen.
void SetFirmwareCaption(FirmwareContext& ctx, const std::string& text);

// True for the device types that belong to a firmware set.
bool IsFirmwareSetMember(uint16_t type);

}  // namespace isp
