/*
 * Gives each device type code its display name and chip suffix from one constant table, kRows,
 * kept sorted by code. Find binary-searches that table and returns the row or null; DeviceTypeName
 * and IsKnownDeviceType both go through it, and DeviceChoiceItems calls DeviceTypeName for every
 * code from 1 to 512 to build the choice list. The sort order is checked at compile time, so a row
 * put in the wrong place stops the build instead of hiding codes from the search.
 */
#include "firmware/catalogue.h"

#include <algorithm>
#include <array>

namespace isp {
namespace {

// Both views point at string literals in kRows, which have static storage, so a name or suffix
// handed out by a lookup stays valid for the whole run.
struct CatalogueRow {
    uint16_t code;
    std::string_view name;
    std::string_view suffix;
};

// One row per known code, sorted by code. Variants of one device built on different chips share
// a name and differ by the suffix; a few pairs share a name outright.
constexpr CatalogueRow kRows[] = {
    {1, "LCD keypad K-1", ""},
    {2, "Control panel P-2", ""},
    {3, "Receiver card RC-3", ""},
    {4, "Control panel main board P-4 (hw 1-3)", ""},
    {5, "Tester TS-5", ""},
    {6, "Mimic board M-6", ""},
    {7, "Keypad K-7", ""},
    {8, "Receiver card RC-8", ""},
    {9, "Keypad K-9", ""},
    {10, "Dialler module D-10", ""},
    {11, "Dialler module D-11", ""},
    {12, "GSM module G-12", ""},
    {13, "Tester TS-13", ""},
    {14, "Receiver card RC-14", ""},
    {15, "Receiver card RC-15", ""},
    {16, "Receiver card RC-16", ""},
    {17, "Tester TS-17", ""},
    {18, "Tester TS-18", ""},
    {19, "Keypad K-19", " (W78E058B)"},
    {20, "Receiver card RC-20", ""},
    {21, "Keypad K-21", ""},
    {22, "Keypad K-22", ""},
    {23, "Keypad K-23", ""},
    {24, "Dialler module D-24", ""},
    {25, "GSM module G-25", ""},
    {26, "GPRS transmitter T-26", ""},
    {27, "GSM module G-27 SIM300/SIM900", ""},
    {28, "GSM module G-28", ""},
    {29, "GSM module G-29", ""},
    {30, "GSM module G-30", ""},
    {31, "Tester TS-31", ""},
    {32, "Tester TS-32", ""},
    {33, "GSM module G-33 SIM300/SIM900", ""},
    {34, "GSM module G-34", ""},
    {35, "Keypad K-35", ""},
    {36, "GSM module G-25", " (W78E365)"},
    {37, "GSM module G-37", ""},
    {40, "GSM module G-40 SIM300/SIM900", ""},
    {41, "GSM module G-41", ""},
    {42, "GSM module G-42", ""},
    {43, "Voice module V-43", ""},
    {44, "Control panel P-44", ""},
    {45, "Control panel P-45", ""},
    {46, "Tester TS-46", ""},
    {47, "Tester TS-47", ""},
    {48, "Tester TS-48", ""},
    {49, "Interface module I-49", ""},
    {50, "Network module N-50", ""},
    {51, "Control panel P-51", ""},
    {52, "Keypad K-52", ""},
    {53, "Control panel P-53", ""},
    {54, "Control panel P-54", ""},
    {55, "Control panel P-55", ""},
    {56, "Keypad K-19", " (W78E365)"},
    {57, "Mimic board M-6", " (W78E365)"},
    {58, "LCD keypad K-1", " (W78E365)"},
    {59, "Receiver card RC-14", ""},
    {60, "Receiver card RC-15", ""},
    {61, "GSM module G-27 SIM300/SIM900", " (W78E365)"},
    {62, "Network module N-62", ""},
    {63, "Device X-63", ""},
    {64, "Receiver card RC-64", ""},
    {65, "Dialler module D-65", ""},
    {66, "Device X-66", ""},
    {67, "Radio controller R-67", " (STM8S105/205/207)"},
    {68, "Device X-68", ""},
    {69, "Device X-69", ""},
    {70, "Device X-70", ""},
    {71, "Device X-71", ""},
    {72, "Device X-72", ""},
    {73, "Device X-73", ""},
    {74, "Device X-74", ""},
    {75, "Device X-75", ""},
    {76, "GPRS transmitter T-76", ""},
    {77, "GPRS transmitter T-77", ""},
    {78, "Control panel P-78", ""},
    {79, "Radio controller R-79", ""},
    {80, "Radio controller R-80", ""},
    {81, "Keypad K-81", ""},
    {82, "Keypad K-82", ""},
    {83, "Radio controller R-83", ""},
    {84, "Tester TS-84", ""},
    {85, "Device X-85", ""},
    {86, "Dialler module D-86", ""},
    {87, "Voice module V-87", ""},
    {88, "Radio controller R-88", ""},
    {89, "Radio controller R-67", " (STM8S103)"},
    {90, "Keypad K-90", ""},
    {91, "Radio controller R-91", ""},
    {92, "Interface module I-92", ""},
    {93, "Keypad K-21", " (STM8S105)"},
    {94, "Radio controller R-94", ""},
    {95, "Control panel P-95", ""},
    {96, "Voice module V-96", ""},
    {97, "Device X-97", ""},
    {98, "Voice module V-98", ""},
    {99, "GSM module G-99", ""},
    {100, "Network module N-100", ""},
    {101, "Device X-101", ""},
    {102, "Network module N-102", ""},
    {103, "Keypad K-103", ""},
    {104, "Keypad K-19", " (Nuvoton W78E058)"},
    {105, "GSM module G-105", ""},
    {109, "Device X-109", ""},
    {110, "Control panel P-110", ""},
    {111, "GPRS transmitter T-111", ""},
    {112, "Keypad K-112", ""},
    {113, "Radio controller R-113", ""},
    {114, "Radio controller R-114", ""},
    {115, "Radio controller R-115", ""},
    {116, "Access control module A-116", ""},
    {117, "Device X-117", ""},
    {118, "Keypad K-118", ""},
    {119, "GPRS transmitter T-119", ""},
    {120, "GPRS transmitter T-120", ""},
    {121, "GPRS transmitter T-121", ""},
    {122, "Control panel P-122", ""},
    {123, "Network module N-123", ""},
    {124, "GPRS transmitter T-124", ""},
    {125, "GPRS transmitter T-125", ""},
    {126, "Radio controller R-126", ""},
    {127, "Keypad K-127", ""},
    {128, "Radio controller R-128", ""},
    {129, "Alarm module AM-129", ""},
    {130, "Voice module V-130", ""},
    {131, "Control panel P-131", ""},
    {132, "Keypad K-132", ""},
    {133, "Radio controller R-133", ""},
    {134, "Keypad K-134", ""},
    {135, "Network module N-135", ""},
    {136, "Control panel P-136", ""},
    {137, "Control panel P-137", ""},
    {138, "Access control module A-116", ""},
    {139, "Alarm module AM-129", ""},
    {140, "Network module N-140", ""},
    {141, "Voice module V-141", ""},
    {142, "Voice module V-142", ""},
    {143, "Keypad K-143", ""},
    {144, "Control panel P-144", ""},
    {146, "Control panel P-146", ""},
    {147, "Control panel P-147", ""},
    {148, "Control panel P-148", ""},
    {149, "Keypad K-149", ""},
    {150, "GPRS transmitter T-150", ""},
    {151, "Keypad K-151", ""},
    {152, "Control panel P-152", ""},
    {153, "Control panel P-153", ""},
    {154, "Control panel P-154", ""},
    {157, "Radio controller R-157", ""},
    {158, "Radio controller R-158", ""},
    {159, "Access control module A-159", ""},
    {193, "Bus expander E-193", ""},
    {194, "Bus expander E-194", ""},
    {195, "Bus expander E-195", ""},
    {196, "Bus expander E-196", ""},
    {197, "Bus expander E-197", ""},
    {198, "Bus expander E-198", ""},
    {199, "Bus expander E-199", ""},
    {200, "Bus expander E-200", ""},
    {201, "Bus expander E-201", ""},
    {202, "Bus expander E-202", ""},
    {203, "Bus expander E-203", ""},
    {204, "Bus expander E-204", ""},
    {205, "Bus expander E-205", ""},
    {206, "Bus expander E-206", ""},
    {207, "Bus expander E-207", ""},
    {254, "Other device (24 MHz)", ""},
    {255, "Other device (12 MHz)", ""},
    {262, "USB bus converter C-262", ""},
};

// Requires each code to be strictly greater than the one before, so a repeated code fails as well
// as one out of order; Find's lower_bound gives wrong answers on any other order.
constexpr bool RowsSorted() {
    for (size_t i = 1; i < std::size(kRows); ++i)
        if (kRows[i - 1].code >= kRows[i].code) return false;
    return true;
}
static_assert(RowsSorted(), "catalogue rows must be sorted by code");

// lower_bound yields the first row whose code is not below the one asked for, and only an exact
// match counts. Code 38 lands on row 40 (the table jumps from 37 to 40) and gives nullptr; code
// 300 runs past the last row (262) and also gives nullptr.
const CatalogueRow* Find(uint16_t code) {
    auto it = std::lower_bound(std::begin(kRows), std::end(kRows), code,
                               [](const CatalogueRow& r, uint16_t c) { return r.code < c; });
    return it != std::end(kRows) && it->code == code ? &*it : nullptr;
}

}  // namespace

DeviceTypeNameResult DeviceTypeName(uint16_t& code) {
    if (const CatalogueRow* r = Find(code)) return {r->name, r->suffix};
    code = 0;
    return {kUnknownTypeName, {}};
}

// The same search as DeviceTypeName, without writing to the caller's code.
bool IsKnownDeviceType(uint16_t code) { return Find(code) != nullptr; }

// Items come out in ascending code order because the loop ascends. Codes without a row, such as 38
// or 208, are left out, and 512 is tried but has no row. Codes sharing a name, such as 14 and 59,
// both appear with the same text and differ only by the code they carry.
std::vector<std::pair<std::string, uint16_t>> DeviceChoiceItems() {
    std::vector<std::pair<std::string, uint16_t>> items;
    for (uint16_t code = 1; code <= 512; ++code) {
        uint16_t c = code;
        auto r = DeviceTypeName(c);
        // DeviceTypeName changes c only for an unknown code (to 0), so equality means the code is
        // in the table: for 36, c stays 36 and the item reads "GSM module G-25 (W78E365)".
        if (c == code) items.emplace_back(r.full(), code);
    }
    return items;
}

}  // namespace isp
