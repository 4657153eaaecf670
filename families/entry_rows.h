#pragma once
// How each device family asks its device into ISP mode: one row per family with its procedure,
// rates, entry word, time limit and the names of its access constants; then the rows of the two
// speed changes, the entry prompts and the sets the ready stage asks about.
//
// A type with no row here is in kUnsupportedEntryTypes: a USB device (hid_rows.h), an expander
// (reached over the bus) or a type the session reports as "not supported". The
// procedures live in engine/entry/, one file each.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "families/type_set.h"
#include "families/type_sets.h"

namespace isp {

// How a family asks its device into ISP mode.
enum class EntryProc : uint8_t {
    Standard,     // open, drain, wake-up, entry string + entry word, reopen at the wait rate, "?"
    Listen,       // nothing is sent: the operator starts a service function on the device
    RateHalving,  // the standard entry at 19200, 9600, 4800, 2400 and 1200 bd in turn
    Challenge,    // a request, the device's reply, then fixed bytes, the entry word and a check
    RawCommand,   // a fixed command without wake-up
    Modem,        // a modem wake-up ("a", "ate0") before the standard entry
    ByteWise,     // the entry string and word one byte at a time, 10 ms apart
    TypeByte,     // the entry string, the device type code as one byte, the entry word
    Code,         // a short code in the ASCII-hex framing; the reply byte is shown
    Cycling,      // rates and entry words in a fixed cycle (see kCyclingTries)
    Rotating,     // the standard entry over three rates with a word per rate
    Card,         // receiver cards: the card at its address (or searched) on the RS-485 line
    FixedWord,    // a 16-character start text with the word 0xFFF3 at 57600 bd
    StartText,    // a start text tried over the type's attempts (rate, parity, word)
    StringThenHandshake,  // wake-up, a module string, then the challenge handshake
    StringThenReady,      // wake-up, a module string, then "?" (the handshake in power-cycle mode)
    Handshake,    // the challenge handshake alone
    SecurePanel,  // a secure request and its reply echoed, then the challenge handshake
    Keypad,       // the keypad and module group: its preludes, then a handshake (kKeypadRows)
    SendOnly,     // a fixed string (or nothing) and no wait; the ready stage follows
    Alternating,  // 19200 and 115200 bd in turn, six tries
};

// Arguments of the challenge handshake of a row.
struct HandshakeArgs {
    uint16_t divisorPowerCycle = 1;  // the direct wait's divisor
    uint16_t divisorNormal = 1;      // the handshake's divisor
    bool skipInPowerCycle = false;   // power-cycle mode: only the direct wait
    bool foreverInPowerCycle = false;  // power-cycle mode: the closing wait has no limit
    uint32_t firstWaitMs = 0;        // the wait for the eight "?"; 0 = no limit
    uint32_t pcFirstWaitMs = 0;      // the same in power-cycle mode
    uint32_t pcSecondPassFirstWaitMs = 0;  // ... in the second pass (power-cycle mode)
    bool keepPort = false;
};

// Sending modes of the cycling entry.
enum class CyclingMode : uint8_t {
    EntryWord,  // the try's entry word after the string
    ModeByte,   // the try's mode byte after the string, then a pause and the wait at 19200 bd
};

struct EntryRow {
    TypeSet types;
    EntryProc proc = EntryProc::Standard;
    uint32_t entryBaud = 0;    // 0 for procedures that choose their own rates
    uint32_t pcEntryBaud = 0;  // power-cycle mode; 0 = entryBaud
    uint32_t waitBaud = 0;     // 0 = the entry rate
    uint32_t pcWaitBaud = 0;   // power-cycle mode; 0 = the power-cycle entry rate
    uint16_t entryWord = 0;
    uint32_t timeoutMs = 1200;  // wait for "?"
    uint32_t pcTimeoutMs = 0;   // power-cycle mode; 0 = no limit (the unattended limit bounds it)
    // Every type tries its own entry string first (access::Entry(type)), then these, by name.
    std::array<std::string_view, 2> moreKeys{};
    bool wakeup = false;             // the wake-up goes before the entry string
    bool sendInPowerCycle = false;   // the entry string goes out in power-cycle mode too
    uint16_t splitDelay = 0;         // pause before the last byte of the entry string
    uint16_t drainAfter = 0;         // drain after the entry string
    CyclingMode cycling = CyclingMode::EntryWord;
    // Card entry: the divisors of the closing wait (normal, power-cycle mode).
    uint16_t cardDivisor = 0, cardPcDivisor = 0;
    // Start-text entry: the divisor of the power-cycle wait; the attempts are the type's access
    // constant "entry.<type>.attempts".
    uint16_t pcDivisor = 0;
    bool drainBeforeWakeup = false;  // drain 100 ms, then the wake-up (157, 158)
    HandshakeArgs handshake{};
    // Send-only entry: after the string, this many times a 50 ms drain and one 0xFF.
    uint8_t ffTail = 0;
};

// The row of a type; nullptr when the type has no entry.
const EntryRow* EntryRowOf(uint16_t type);
// Every row (for checks over the tables).
std::span<const EntryRow> EntryRows();

// Catalogue types that have no serial entry procedure.
extern const TypeSet kUnsupportedEntryTypes;

// One try of the cycling entry.
struct CyclingTry {
    uint32_t baud;
    uint16_t word;
    uint8_t modeByte;
};
inline constexpr std::array<CyclingTry, 6> kCyclingTries{{{19200, 0x9832, 0},
                                                          {9600, 0x3066, 3},
                                                          {4800, 0x9832, 3},
                                                          {19200, 0x9832, 0},
                                                          {9600, 0x3066, 12},
                                                          {4800, 0x9832, 12}}};

// The rotating entry: rates in turn from the type's first rate, with a word per type.
struct RotatingRate {
    uint32_t baud;
    std::array<uint16_t, 2> words;  // for the two types of the row, in code order
};
inline constexpr std::array<RotatingRate, 3> kRotatingRates{
    {{4800, {0xFF64, 0xFFB2}}, {9600, {0xFFB2, 0xFFD9}}, {19200, {0xFFD9, 0xFFEC}}}};
struct RotatingType {
    uint16_t type;
    uint8_t word;        // index into RotatingRate::words
    uint8_t firstRate;   // index into kRotatingRates
    uint32_t pcBaud;     // rate of the wait in power-cycle mode
};
inline constexpr std::array<RotatingType, 2> kRotatingTypes{
    {{254, 0, 0, 19200}, {255, 1, 1, 9600}}};
inline constexpr int kRotatingAttempts = 6;

// ---- The keypad and module group ----

// What a type of the group sends before its handshake, in this order (none in power-cycle mode
// except the module request).
enum class KeypadPrelude : uint8_t {
    None,
    Preamble,   // 256 single 0xFF (slowing down at the end), then kPreambleTail
    AaStart,    // 0xFF twice, then kAaStart with a pause before its last byte
    StartText,  // at 1200 bd: 0xFF twice, then the type's start text (kKeypadStartTexts)
    Name,       // wake-up and the type's 16-byte name
};
// How the entry ends.
enum class KeypadFinal : uint8_t {
    Handshake,       // the challenge handshake
    FixedHandshake,  // the fixed handshake
    Challenge,       // the device's "ISP" challenge and its keyed response, then the handshake
    Direct9600,      // the port at 9600, then the handshake (whatever the mode)
};
struct KeypadRow {
    TypeSet types;
    bool moduleRequest = false;  // the module request frame at 115200 bd, then 125 ms
    KeypadPrelude prelude = KeypadPrelude::None;
    uint32_t preludeBaud = 0;    // the rate of the prelude (0: the port as it is)
    KeypadFinal final = KeypadFinal::Handshake;
    uint16_t divisor = 1;        // the handshake's divisor (both of them)
    uint32_t firstWaitMs = 6000; // the wait for the device's "?"
    bool firstWaitOnlyInAutoExit = false;  // otherwise no limit
    bool keepPort = false;
    // Challenge rows: the divisor in power-cycle mode, the collection limit (0 = none), the
    // response as twelve module frames 60 ms apart.
    uint16_t pcDivisor = 1;
    uint32_t challengeLimitMs = 0;
    bool framedResponse = false;
    // After a time-out (not a stop) the whole entry runs once more with the prelude at this rate;
    // 0 = no second try.
    uint32_t retryBaud = 0;
};
// The row of a type of the group; nullptr for other types.
const KeypadRow* KeypadRowOf(uint16_t type);
std::span<const KeypadRow> KeypadRows();
// The start texts of the 1200 bd prelude.
struct KeypadStartText {
    uint16_t type;
    std::string_view text;
};
inline constexpr std::array<KeypadStartText, 2> kKeypadStartTexts{
    {{67, "Start ISP mode"}, {89, "Start-ISP-mode"}}};
inline constexpr std::array<uint8_t, 6> kPreambleTail{0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
inline constexpr std::array<uint8_t, 5> kAaStart{0xFF, 0xFF, 0x00, 0xAA, 0x55};

// The alternating entry (135, 140): odd tries send kAlternatingProbe at the slow rate, even tries
// the type's module frame at the fast rate and reopen at the slow one.
inline constexpr std::array<uint8_t, 7> kAlternatingProbe{0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x11, 0x12};
inline constexpr uint32_t kAlternatingSlowBaud = 19200, kAlternatingFastBaud = 115200;
inline constexpr int kAlternatingTries = 6;

// USB-serial modules whose port disappears and comes back when they enter ISP mode (not in
// power-cycle mode); the first shows the unplug and plug prompts.
inline constexpr TypeSet kReenumerationTypes{43, 87, 96, 98, 130};
inline constexpr TypeSet kPlugPromptTypes{87};

// Speed change right after the sync (module families).
struct SpeedRow {
    TypeSet types;
    std::string_view line;
    std::array<uint8_t, 3> command;
    uint32_t baud;
};
std::span<const SpeedRow> SpeedRows();

// Second speed change after the identification: the type's speed word and the new rate.
struct SpeedWordRow {
    TypeSet types;
    uint16_t word;
    uint32_t baud;
};
std::span<const SpeedWordRow> SpeedWordRows();
// Types that never take the second speed change.
inline constexpr TypeSet kNoSecondSpeedChangeTypes{79};

// ---- Prompts and the ready stage ----

// Families whose power-cycle prompt asks the operator to switch the device off and on.
inline constexpr TypeSet kPowerOffPromptTypes{26, {29, 30}, 37, 42, {53, 55}, {63, 64}, {67, 85},
                                              {88, 91}, {93, 95}, 97, {99, 102}, 109,
                                              {111, 113}, {117, 126}, {128, 129}, {132, 137},
                                              140, 143, {146, 153}, {157, 158}, kType199Direct};
// Service hints shown before the entry, in this order.
struct ServiceHint {
    TypeSet types;
    std::string_view text;
};
std::span<const ServiceHint> ServiceHints();
// The entry line of a type when not in power-cycle mode ("Starting ISP mode" for the others).
struct EntryLineRow {
    TypeSet types;
    std::string_view text;
};
std::span<const EntryLineRow> EntryLines();

// The ready stage is skipped in power-cycle mode.
inline constexpr TypeSet kNoReadyInPowerCycleTypes{{193, 207}, 43, 87, 96, 98, 130, kType199Direct};
// "Start ISP mode" is not sent.
inline constexpr TypeSet kNoStartTextTypes{43, 87, 96, 98, 116, 130};
// Receiver cards: the ready result carries the card address.
inline constexpr TypeSet kCardTypes{{14, 16}, 20};
// Receiver cards whose address the operator chooses before the entry ("auto" searches 0..15).
inline constexpr TypeSet kCardAddressTypes{{14, 16}, 20, 59, 60};

}  // namespace isp
