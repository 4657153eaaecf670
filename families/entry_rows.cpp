/*
 * Holds the constant tables that drive serial entry into each device type's ISP mode and gives
 * lookups by device type code. Each entry row names a set of types and gives their procedure, baud
 * rates, entry word, timeouts and handshake settings. Types whose procedure is Keypad get further
 * details from the keypad table, whose rows describe what goes out before the handshake and how it
 * runs. Smaller tables map type sets to a speed command and text, a speed word and baud, a service
 * hint or an entry line. Static asserts check that no entered type is also listed as unsupported
 * and that each Keypad type has exactly one keypad row.
 */
#include "families/entry_rows.h"

#include "families/type_sets.h"

namespace isp {
namespace {

using enum EntryProc;

// One row per family; a type appears in one row at most.
constexpr EntryRow kEntryRows[] = {
    {.types = {1, 58}, .proc = Standard, .entryBaud = 4800, .pcEntryBaud = 9600,
     .entryWord = 0xFFB2, .wakeup = true},
    {.types = {2, 45}, .proc = Listen, .entryBaud = 38400, .pcEntryBaud = 19200,
     .timeoutMs = 180000, .pcTimeoutMs = 180000},
    {.types = {3, 8}, .proc = RateHalving, .entryBaud = 19200, .waitBaud = 28800,
     .entryWord = 0xFFF3, .wakeup = true},
    {.types = {4, 44, 110}, .proc = Listen, .entryBaud = 9600, .pcEntryBaud = 19200,
     .timeoutMs = 180000},
    {.types = {5}, .proc = Standard, .entryBaud = 19200, .pcWaitBaud = 9600, .entryWord = 0xFFEC,
     .wakeup = true},
    {.types = {6, 57}, .proc = Standard, .entryBaud = 4800, .pcEntryBaud = 9600,
     .entryWord = 0xFFB2, .wakeup = true, .sendInPowerCycle = true},
    {.types = {7}, .proc = Challenge, .entryBaud = 4800, .pcWaitBaud = 9600, .entryWord = 0xFFB2},
    {.types = {9}, .proc = Standard, .entryBaud = 4800, .pcWaitBaud = 9600, .entryWord = 0xFFB2,
     .wakeup = true},
    {.types = {10}, .proc = RawCommand, .entryBaud = 9600, .waitBaud = 19200},
    {.types = {11}, .proc = Modem, .entryBaud = 9600, .pcWaitBaud = 19200, .entryWord = 0xFFB2,
     .wakeup = true},
    {.types = {13}, .proc = Standard, .entryBaud = 19200, .entryWord = 0xFFD9, .wakeup = true},
    {.types = {18}, .proc = Standard, .entryBaud = 57600, .pcWaitBaud = 19200,
     .entryWord = 0xFFF3, .wakeup = true},
    // Type 19 tries a second string of its own, then the string of type 9.
    {.types = {19}, .proc = Standard, .entryBaud = 4800, .pcWaitBaud = 9600, .entryWord = 0xFFB2,
     .moreKeys = {"19.second", "9"}, .wakeup = true, .splitDelay = 200, .drainAfter = 50},
    {.types = {56, 104}, .proc = Standard, .entryBaud = 4800, .pcWaitBaud = 9600,
     .entryWord = 0xFFB2, .wakeup = true, .splitDelay = 200, .drainAfter = 50},
    {.types = {24, 86}, .proc = Code, .entryBaud = 57600},
    {.types = {46}, .proc = ByteWise, .entryBaud = 38400, .pcWaitBaud = 9600, .entryWord = 0xFFF6},
    {.types = {47, 48}, .proc = TypeByte, .entryBaud = 19200, .pcWaitBaud = 9600,
     .entryWord = 0xFFEC, .wakeup = true},
    {.types = {66}, .proc = Standard, .entryBaud = 38400, .pcEntryBaud = 9600,
     .entryWord = 0xFFF6, .wakeup = true},
    {.types = {254, 255}, .proc = Rotating, .wakeup = true},
    {.types = {12, 25, 27, 28, 33, 34, 36, 40, 41, 61}, .proc = Cycling},
    {.types = {29, 30, 37, 42}, .proc = Cycling, .cycling = CyclingMode::ModeByte},
    // Receiver cards: a lowercase and an uppercase three-letter command.
    {.types = {14, 15, 20}, .proc = Card, .cardDivisor = 2, .cardPcDivisor = 6},
    {.types = {16}, .proc = Card, .cardDivisor = 4, .cardPcDivisor = 12},
    {.types = {59, 60}, .proc = Card, .cardDivisor = 1, .cardPcDivisor = 1},
    {.types = {17, 31, 32}, .proc = FixedWord},
    // Module entries: a 16-byte name at 4800 bd; a start text at 115200 (65: 19200).
    {.types = {21, 22, 23, 49, 52, 92}, .proc = StartText, .pcDivisor = 24},
    {.types = {35, 102, 103, 123, 127}, .proc = StartText, .pcDivisor = 1},
    {.types = {65}, .proc = StartText, .pcDivisor = 6},
    {.types = {26}, .proc = StringThenHandshake, .entryBaud = 115200, .splitDelay = 200,
     .drainAfter = 100,
     .handshake = {.firstWaitMs = 6000, .pcFirstWaitMs = 0, .pcSecondPassFirstWaitMs = 6000}},
    {.types = {137}, .proc = StringThenHandshake, .entryBaud = 19200, .splitDelay = 200,
     .drainAfter = 100, .handshake = {.firstWaitMs = 6000}},
    {.types = {63, 64}, .proc = StringThenReady, .entryBaud = 115200},
    {.types = {51}, .proc = Handshake,
     .handshake = {.divisorPowerCycle = 6, .divisorNormal = 2, .skipInPowerCycle = true,
                   .foreverInPowerCycle = true}},
    // The panel set: the secure exchange at 19200 bd, then the handshake.
    {.types = {146, 147, 148, 152, 153}, .proc = SecurePanel, .entryBaud = 19200,
     .handshake = {.firstWaitMs = 6000, .pcFirstWaitMs = 0, .pcSecondPassFirstWaitMs = 6000}},
    {.types = {157, 158}, .proc = StringThenHandshake, .entryBaud = 38400,
     .drainBeforeWakeup = true,
     .handshake = {.firstWaitMs = 6000, .pcFirstWaitMs = 0, .pcSecondPassFirstWaitMs = 6000}},
    // Keypads and modules: see kKeypadRows.
    {.types = {{53, 55}, {67, 85}, {88, 91}, {93, 95}, 97, 101, 109, {111, 115}, {118, 122},
               {124, 126}, 128, 129, {132, 134}, 136, 143, {149, 151}},
     .proc = Keypad},
    {.types = {kType199Direct}, .proc = Keypad},
    // A module frame or a fixed string, no wait (43, 87, 96, 98, 130 then re-enumerate).
    {.types = {43, 87, 96, 98, 116, 117, 130}, .proc = SendOnly, .entryBaud = 115200},
    {.types = {50, 62}, .proc = SendOnly, .entryBaud = 115200, .ffTail = 30},
    {.types = {99}, .proc = RawCommand, .entryBaud = 19200, .waitBaud = 19200},
    {.types = {135, 140}, .proc = Alternating, .entryBaud = 19200, .timeoutMs = 2000},
};

using KP = KeypadPrelude;
using KF = KeypadFinal;

// The group's types by what they send before the handshake and how the handshake runs. In
// power-cycle mode only the module request goes out before it.
constexpr KeypadRow kKeypadRows[] = {
    // The start frame goes out on the port as it is (0: no reopen), 91's at 9600 bd.
    {.types = {94}, .moduleRequest = true, .prelude = KP::AaStart, .keepPort = true},
    {.types = {91}, .prelude = KP::AaStart, .preludeBaud = 9600, .divisor = 12, .keepPort = true},
    {.types = {113, 128, 133}, .prelude = KP::AaStart, .keepPort = true},
    {.types = {67, 89}, .prelude = KP::StartText, .preludeBaud = 1200},
    {.types = {{76, 78}, 111, {119, 122}, 124, 125, 136, 150}, .prelude = KP::Preamble,
     .preludeBaud = 9600},
    {.types = {79}, .prelude = KP::Preamble, .preludeBaud = 115200},
    {.types = {80, 88}},
    {.types = {90, 112, 126, 143, 149}, .prelude = KP::Name, .preludeBaud = 4800, .divisor = 24},
    {.types = {93, 132}, .prelude = KP::Name, .preludeBaud = 4800, .divisor = 24, .keepPort = true},
    // Code 199 driven directly: its name at 19200 bd, and at 4800 bd on its one retry.
    {.types = {kType199Direct}, .prelude = KP::Name, .preludeBaud = 19200, .divisor = 24,
     .firstWaitMs = 1500, .retryBaud = 4800},
    {.types = {81, 82, 97}, .divisor = 24, .firstWaitOnlyInAutoExit = true},
    {.types = {109}, .final = KF::FixedHandshake, .divisor = 24, .firstWaitOnlyInAutoExit = true},
    {.types = {101}, .divisor = 12, .firstWaitOnlyInAutoExit = true},
    {.types = {114, 115}, .final = KF::Direct9600, .divisor = 12, .firstWaitMs = 0, .keepPort = true},
    {.types = {95, 129}, .moduleRequest = true, .final = KF::Challenge, .challengeLimitMs = 25000,
     .framedResponse = true},
    {.types = {{53, 55}, {68, 75}, {83, 85}}, .final = KF::Challenge},
    {.types = {118, 134, 151}, .final = KF::Challenge, .pcDivisor = 24},
};

// Each row holds the types, the progress text, a three-byte command and the baud rate that the
// text names. kType199Direct reaches 19200 bd here, the same rate its keypad row uses for the
// name.
constexpr SpeedRow kSpeedRows[] = {
    {{21}, "Setting up RS 6400 bps", {0x3A, 0x00, 0x4E}, 6400},
    {{49, 92}, "Setting up RS 19200 bps", {0x3A, 0x00, 0x1A}, 19200},
    {{52}, "Setting up RS 38400 bps", {0x3A, 0x00, 0x0D}, 38400},
    {{90, 99, 112, 143, 149}, "Setting up RS 115200 bps", {0x3A, 0x0B, 0x08}, 115200},
    {{kType199Direct}, "Setting up RS 19200 bps", {0x3A, 0x01, 0x34}, 19200},
};

// Each row holds a type set, a 16-bit word and a baud rate; {29, 30} is a range inside the set.
// This word is not the entry word: types 1 and 58 enter with 0xFFB2 at 4800 bd but are listed here
// with 0xFFF6 and 38400.
constexpr SpeedWordRow kSpeedWordRows[] = {
    {{1, 58}, 0xFFF6, 38400},
    {{2, 11, 45}, 0xFFF3, 57600},
    {{7}, 0xFFD9, 9600},
    {{12, 25, 27, 28, {29, 30}, 33, 34, 36, 37, 40, 41, 42, 61}, 0xDD0F, 57600},
    {{118, 126, 134, 135, 140, 151}, 0x080B, 115200},
};

// Each row pairs a type set with an instruction text. The sets line up with entry rows: 2/45 and
// 4/44/110 are the two Listen rows, 51 is the Handshake row, and 53..55, 95 and 129 are Keypad
// types.
constexpr ServiceHint kServiceHints[] = {
    {{2, 45}, "Enter service mode and run service functions  11, 12, 13, 15  in this order"},
    {{4, 44, 110}, "Enter service mode and run service function 244"},
    {{51}, "Power off and next power on the device"},
    {{53, 54, 55, 95, 129}, "Enter service mode and run service function 09"},
};

// Type 100 has a line here even though it is in kUnsupportedEntryTypes and so has no entry row.
constexpr EntryLineRow kEntryLines[] = {
    {{100}, "CELLIX-LANIX checking"},
};

// Builds the union of every entry row's types at compile time so the static_assert below can use
// it. Each with() result is assigned back to all, one type at a time.
constexpr TypeSet EntryTypes() {
    TypeSet all;
    for (const EntryRow& r : kEntryRows)
        r.types.forEach([&](DeviceTypeCode t) { all = all.with({t}); });
    return all;
}

}  // namespace

// Catalogue types without a serial entry row: the USB devices (their ways in are the HID rows), the
// expanders (reached over the bus) and 139, which has no way into its ISP mode.
constexpr TypeSet kUnsupportedEntryTypesValue{
    100,        105,        131,        {138, 139}, {141, 142}, 144,        154,        159,
    {193, 207}, 262};
// The exported set is a copy of the constexpr value; the compile-time check below reads the
// constexpr one.
const TypeSet kUnsupportedEntryTypes = kUnsupportedEntryTypesValue;

// Walks every entered type and clears disjoint on the first one found in the unsupported list.
// Type 262, for example, is unsupported and appears in no entry row.
constexpr bool NoTypeBothEnteredAndUnsupported() {
    bool disjoint = true;
    EntryTypes().forEach(
        [&](DeviceTypeCode t) { disjoint = disjoint && !kUnsupportedEntryTypesValue.has(t); });
    return disjoint;
}
static_assert(NoTypeBothEnteredAndUnsupported(),
              "a type has an entry row and is also listed as unsupported");

// Every type of the keypad group has exactly one row of the group.
constexpr bool KeypadTypesHaveOneRowEach() {
    // For each Keypad entry row, counts the keypad rows that hold each of its types. A count of
    // zero would leave KeypadRowOf returning nullptr for that type, and a count of two would make
    // it take the earlier row. Ranges are counted type by type, so 94, inside {93, 95}, needs a
    // row of its own and has one. The check runs only from entry rows to keypad rows.
    bool ok = true;
    for (const EntryRow& e : kEntryRows) {
        if (e.proc != EntryProc::Keypad) continue;
        e.types.forEach([&](DeviceTypeCode t) {
            int rows = 0;
            for (const KeypadRow& k : kKeypadRows) rows += k.types.has(t) ? 1 : 0;
            ok = ok && rows == 1;
        });
    }
    return ok;
}
static_assert(KeypadTypesHaveOneRowEach(), "a keypad type has no row of the group, or two");

// Type 0 gives nullptr at once. Otherwise the first row whose set holds the type wins, so a type
// listed in two rows would take the earlier one. Type 19 gets the row with moreKeys, and type 139
// gets nullptr.
const EntryRow* EntryRowOf(uint16_t type) {
    if (type == 0) return nullptr;
    for (const EntryRow& r : kEntryRows)
        if (r.types.has(type)) return &r;
    return nullptr;
}

// Linear search of the keypad table in row order; a type held by no keypad row, such as 100, gives
// nullptr.
const KeypadRow* KeypadRowOf(uint16_t type) {
    for (const KeypadRow& r : kKeypadRows)
        if (r.types.has(type)) return &r;
    return nullptr;
}

// The spans view static arrays, so they stay valid for the life of the program.
std::span<const KeypadRow> KeypadRows() { return kKeypadRows; }

std::span<const EntryRow> EntryRows() { return kEntryRows; }
std::span<const SpeedRow> SpeedRows() { return kSpeedRows; }
std::span<const SpeedWordRow> SpeedWordRows() { return kSpeedWordRows; }
std::span<const ServiceHint> ServiceHints() { return kServiceHints; }
std::span<const EntryLineRow> EntryLines() { return kEntryLines; }

}  // namespace isp
