#include "families/session_traits.h"

#include <cstddef>

namespace isp {
namespace {

using enum DoneSign;

// One row per group of types that behave alike; a type appears in one row at most.
constexpr SessionTraits kRows[] = {
    // The device finishes its programming by itself and says so with "?" at 19200 bd.
    {.types = {29, 30, 37, 42}, .doneSign = Prompt, .doneBaud = 19200, .doneLimitMs = 45000,
     .offersRestore = true},
    {.types = {135, 140}, .doneSign = Prompt, .doneBaud = 19200, .autoPowerCycle = true},
    // ... with "run" at 115200 bd, restarting itself.
    {.types = {102, 119, 120, 121, 122, 123, 124, 125, 136, 150}, .doneSign = RunText,
     .doneBaud = 115200, .noRunInSecondPass = true},
    // ... with "rdy".
    {.types = {26, 146, 147, 148, 152, 153, 157, 158}, .doneSign = RdyText, .doneBaud = 115200,
     .doneLimitMs = 32000},
    {.types = {99}, .doneSign = RdyText, .doneBaud = 19200, .doneLimitMs = 32000,
     .autoPowerCycle = true},
    // ... by bringing its serial port back.
    {.types = {116}, .noRunInSecondPass = true, .reentersAfterSecondPass = true},
    // USB devices.
    {.types = {100}, .doneSign = UsbProbe, .doneLimitMs = 32000, .quietSecondPass = true},
    {.types = {105}, .doneSign = UsbBack, .doneLimitMs = 32000, .quietSecondPass = true},
    {.types = {131, 144, 154}, .doneSign = UsbTextBack, .doneLimitMs = 90000},
    {.types = {138, 159}, .doneSign = UsbPlug, .doneLimitMs = 25000},
    // Start of a pass.
    {.types = {53, 54, 55, 79, 95, 103, 129, 137}, .autoPowerCycle = true},
    {.types = {6, 57}, .identityPatch = true},
    // End of a device's run.
    {.types = {21, 22, 23, 52}, .drainAfterRestartMs = 400},
    {.types = {118, 134, 151}, .serialNumber = true},
    {.types = {12, 25, 27, 28, 33, 34, 36, 38, 39, 40, 41, 61}, .offersRestore = true},
};

constexpr SessionTraits kDefault{};

constexpr bool RowHolds(const SessionTraits& row, uint16_t type) {
    for (uint16_t t : row.types) {
        if (t == 0) return false;
        if (t == type) return true;
    }
    return false;
}

constexpr bool EachTypeInOneRow() {
    constexpr size_t n = sizeof kRows / sizeof kRows[0];
    for (size_t i = 0; i < n; ++i) {
        for (uint16_t t : kRows[i].types) {
            if (t == 0) break;
            for (size_t j = i + 1; j < n; ++j)
                if (RowHolds(kRows[j], t)) return false;
        }
    }
    return true;
}
static_assert(EachTypeInOneRow(), "a device type has two rows of session behaviour");
static_assert(kIdentityOffset / 128 == 127 && (kIdentityOffset + 3) / 128 == 127,
              "the identity word lies in block 127");

}  // namespace

const SessionTraits& SessionTraitsOf(uint16_t type) {
    if (type == 0) return kDefault;
    for (const SessionTraits& row : kRows)
        if (RowHolds(row, type)) return row;
    return kDefault;
}

}  // namespace isp
