#pragma once
// The fixed sets of device type codes that the rest of the program asks about, and the few codes
// that stand for something of their own. A type's other facts are in the rows of this folder
// (chip kinds, entry, session traits, policy, link families, access constants).
#include "families/type_set.h"

namespace isp {

// ---- Single codes with a meaning of their own ----

// Bus module driven over the panel's RS-485 bus, or directly (kType199Direct).
inline constexpr DeviceTypeCode kType199 = 199;
// Code 199 driven directly (not over the RS-485 bus): the session's effective code then (see
// EffectiveLinkCode), and a member of the rows and sets that drive it so; no catalogue code.
inline constexpr DeviceTypeCode kType199Direct = 30199;
// "Other devices" of the rotating entry.
inline constexpr DeviceTypeCode kOtherDeviceA = 254, kOtherDeviceB = 255;

// ---- The catalogue's sets ----

// RS-485 bus expanders (addressed frames, expander set of the firmware file).
inline constexpr TypeSet kExpanderTypes{{193, 207}};
// Attached over USB HID.
inline constexpr TypeSet kHidLinkTypes{100, 105, 131, 138, {141, 142}, 144, 154, 159, 262};
// HID writes carry the framed, checksummed packet.
inline constexpr TypeSet kHidFramedTypes{100, 105, 131, {141, 142}, 144, 154, 262};
// The port dialog offers the slow mode.
inline constexpr TypeSet kSlowModeTypes{{1, 2}, 7, {11, 12}, 25, {27, 30}, {33, 34}, {36, 37},
                                        {40, 42}, 45, 58, 61, 99, 126, 135, 140};
// The port dialog hides the reset option (of the effective code: 199 over the bus, not driven
// directly).
inline constexpr TypeSet kNoResetOptionTypes{{68, 75}, {80, 85}, 88, 97, {101, 102}, 109,
                                             {114, 118}, 123, 134, 151, {193, 207}};
// The device's reported type is checked against the file's.
inline constexpr TypeSet kTypeCheckTypes =
    TypeSet{26, {95, 96}, {99, 100}, 105, 118, {124, 132}, {134, 511}}.without({254, 255});
// The verify pass asks the device to compute each block's check value.
inline constexpr TypeSet kComputeVerifyTypes{26, {29, 30}, 37, 42, {99, 100}, 102, 105, 116,
                                             {119, 125}, 131, {135, 138}, 140, 144, {146, 148},
                                             150, {152, 154}, {157, 159}};
// Consulted after a successful verify pass.
inline constexpr TypeSet kAfterVerifyTypes = kComputeVerifyTypes.without({137});
// The verify pass is left out.
inline constexpr TypeSet kSkipVerifyTypes{{29, 30}, 37, 42, 99, 131, 135, 138, 140, 144,
                                          {146, 148}, {152, 154}, {157, 159}};
// Member of a firmware set (panel set, pairs, expander set).
inline constexpr TypeSet kFirmwareSetMemberTypes{100, 105, 131, {146, 148}, {152, 154},
                                                 {157, 158}, {193, 207}};

// ---- Sets that change the programming steps ----

// Start at the write, after sync (no erase, no blank check).
inline constexpr TypeSet kNoEraseTypes{{29, 30}, 37, 42, 137};
// Every block is written, also blocks of all 0xFF.
inline constexpr TypeSet kWriteErasedBlocksTypes{{29, 30}, 37, 42, {99, 100}, 102, 105, 116,
                                                 {119, 125}, 131, {135, 136}, {140, 142}, 144,
                                                 150, 154, 262};
// A 125 ms pause after each sync request frame.
inline constexpr TypeSet kSyncPauseTypes{{94, 95}, 129};
// A 125 ms pause after the wake-up of the start-text entry.
inline constexpr TypeSet kWakeupPauseTypes{{94, 95}, 129};
// 0x1D 0x12 before the erase, 0x1D 0x00 after the write.
inline constexpr TypeSet kControlCommandTypes{49, 92};
// No unlock before the erase.
inline constexpr TypeSet kSkipUnlockTypes{26, 100, 105};
// Unlocked with the first key pair whatever their kind.
inline constexpr TypeSet kUnlockKeyATypes{{201, 207}};
// A signature-reported device of this type doubles the time budget.
inline constexpr TypeSet kDoubleBudgetDeviceTypes{4, {11, 12}, {24, 25}, {27, 30}, {33, 34},
                                                  {36, 42}, {44, 45}, 51, 61, 65, 86,
                                                  {106, 108}, 110, 254};
// A signature-reported file of this type cancels the doubling.
inline constexpr TypeSet kSingleBudgetFileTypes{1, 7, 9, 19, 56, 58, 66, 104};
// No sync with the ISP module (besides USB links and expander buses).
inline constexpr TypeSet kNoSyncTypes{109};
// The run command goes as a plain command followed by a 250 ms drain.
inline constexpr TypeSet kPlainRunCommandTypes{43};

// ---- Identification ----

// A module reporting the first code is the old network module of the second.
struct TypeAlias {
    DeviceTypeCode reported, meant;
};
inline constexpr TypeAlias kOldNetworkModule{156, 131};
// A device of the second code reports itself with the first; the file's type stands.
inline constexpr TypeAlias kReportsAsSibling{105, 100};

}  // namespace isp
