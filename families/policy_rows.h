#pragma once
// The version and type policy's per-type facts: the downgrade floors, the pairs of different
// types that may take each other's program, and the types whose records carry rules of their own.
#include <cstdint>
#include <span>
#include <string_view>

#include "families/type_set.h"

namespace isp {

// The lowest file version ("d.dd") the types accept once the device reports a region.
struct FloorRow {
    std::string_view floor;
    TypeSet types;
};
std::span<const FloorRow> FloorRows();

// What the image gets when a device takes a program of another type.
enum class CrossGradeIdentity : uint8_t {
    Keep,   // the image is written as it is
    Fresh,  // the image's identity field is drawn afresh for this device
};
// A device of type `device` may take the program of type `file`.
struct CrossGrade {
    uint16_t device, file;
    CrossGradeIdentity identity = CrossGradeIdentity::Keep;
    std::string_view note;  // a status line shown when the pair is taken; empty = none
};
std::span<const CrossGrade> CrossGrades();

// Types whose image carries an 8-byte identity of the device (at kIdentityFieldOffset): a device
// of the same type keeps its own, and the identity is shown after the type check.
inline constexpr TypeSet kDeviceIdentityTypes{110};
inline constexpr size_t kIdentityFieldOffset = 0xFF78;

// Types whose first version character names the hardware: with a two-part record (kind 2) on
// either side, device and file must agree in it.
inline constexpr TypeSet kHardwareLetterTypes{44};
// Types that take no two-part record (kind 2) on either side.
inline constexpr TypeSet kNoTwoPartRecordTypes{45};

// A module that reported itself as the old network module takes no file below this version.
struct OldModuleFloor {
    uint16_t type;
    std::string_view floor;  // compared with the file record's first 15 characters of version
};
inline constexpr OldModuleFloor kOldModuleFloor{131, "1.09 2017-09-18"};

// Types that warn before an update from version 1.00 loses the device's settings.
inline constexpr TypeSet kSettingsLossTypes{50};

}  // namespace isp
