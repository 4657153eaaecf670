#pragma once
// What a simulated device is: its chip, memory, ISP module, entry behaviour, timing and faults.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/devsim/chip_kind.h"

namespace isp::devsim {

enum class ModuleForm { Y, W, V, v, Old, None };
enum class StartMode { Application, Prompt, Isp };
enum class FinishSign { None, Rdy, Run };

struct Faults {
    bool silent = false;                 // process everything, send nothing
    uint32_t replyBaud = 0;              // non-zero: all output goes out at this rate
    std::vector<uint8_t> garbage;        // sent before every garbageEvery-th reply
    uint32_t garbageEvery = 1;
    std::set<uint64_t> dropReplies;      // 1-based reply ordinals not sent
    std::set<uint32_t> corruptBlocks;    // stored with byte 0 ^ 0x01
    bool corruptAllWrites = false;
    uint32_t vanishAfterBlocks = 0;      // 0 = never
    std::optional<uint8_t> cardGarbage;  // a card answers its first question with this byte only
};

// A receiver card on the RS-485 line. It answers [number] + command with [number] + reply (and
// [number] + altCommand with [number] + altReply, or the reply when altReply is empty), then
// prompts with "?" at finalBaud, parity N, once the host listens there.
struct CardProfile {
    int number = -1;  // 0..15; -1 = the device is no card
    std::vector<uint8_t> command, reply, altCommand, altReply;
    uint32_t baud = 4800;
    char parity = 'E';
    uint32_t replyDelayMs = 10;
    uint32_t finalBaud = 57600;
};

// A module that starts on a start text and a 16-bit start word (high byte first), at one line
// setting only. It prompts at that rate with parity N once the host listens with N.
struct StartTextProfile {
    std::vector<uint8_t> text;  // empty = none
    uint32_t baud = 115200;
    char parity = 'N';
    uint16_t word = 0;
};

// A module string at `baud` (parity N), followed by the handshake, or by "?" at the same rate.
struct ModuleStringProfile {
    std::vector<uint8_t> text;  // empty = none
    uint32_t baud = 115200;
    bool handshake = true;
};

// The handshake that leads into the ISP module: eight "?" repeated until the host talks, the
// challenge (a command enciphered from 0x3F3F3F3F), the 8-byte reply whose bytes 5..8 are the new
// session value, and "????????" as a command enciphered from it; or, fixed, one "?" and the 16
// bytes 00..0F as a command in clear.
struct HandshakeProfile {
    uint32_t baud = 0;  // 0 = the device has no handshake
    bool fixed = false;
    std::array<uint8_t, 8> reply{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    uint32_t delayMs = 150;   // from the trigger to the first "?" burst
    uint32_t repeatMs = 500;  // bursts repeated until the host sends a byte
    uint32_t repeats = 20;
};

// The panel's secure exchange at `baud`: the request FF 00 00 00 00 is answered with `replyText`,
// whose return starts the handshake.
struct PanelProfile {
    bool enabled = false;
    std::array<uint8_t, 16> key{};  // the key of the secure messages (from the test)
    uint32_t baud = 19200;
    std::vector<uint8_t> replyText{0xFF, 0x5A, 0xC3, 0x17, 0x8E};
    uint32_t fillerSeed = 0x2468ACE1;  // the reply's filler bytes come from this seed
};

// A device that finishes programming by itself: after a run command that ends a session in which
// it was erased or written, it sends "rdy" (then takes its power-on entry again after
// powerCycleDelayMs) or "run" at `baud`, finishMs later.
struct SecondPassProfile {
    FinishSign sign = FinishSign::None;
    uint32_t finishMs = 5000;
    uint32_t baud = 115200;
};

// What a module does once it has heard one of its trigger sequences.
enum class TriggerThen {
    Prompt,               // ISP mode at thenBaud, "?" prompts
    PromptWhenHostThere,  // the same once the host listens at thenBaud
    Handshake,            // the handshake (HandshakeProfile)
    ReadyUnasked,         // ISP mode at thenBaud; the ready text comes without being asked
    Reenumerate,          // the USB adapter goes away and comes back (ReenumerationProfile)
};
// A byte sequence heard at one rate (parity N) that starts the module's way into its ISP module:
// a module frame, a preamble, a start frame or text.
struct TriggerProfile {
    std::vector<uint8_t> bytes;
    uint32_t baud = 115200;
    TriggerThen then = TriggerThen::Prompt;
    uint32_t thenBaud = 0;  // 0 = baud
};

// A keypad that asks for its ISP mode itself (a service function on the keypad): while the host
// listens at `baud` it sends the challenge "ISP" + 8 bytes + CR every repeatMs and waits for the
// keyed response ("isp", the 8 bytes through nine passes of a running key from keyStart with
// keyAddend, CR), as one block or, with a framePrefix, as twelve module frames (prefix, byte,
// 112 + byte). Then the handshake.
struct KeypadChallengeProfile {
    bool enabled = false;
    uint32_t baud = 115200;
    uint8_t keyStart = 0, keyAddend = 0;
    std::vector<uint8_t> framePrefix;
    std::array<uint8_t, 8> body{0x3C, 0xA5, 0x0F, 0x96, 0x5A, 0xC3, 0x71, 0xE8};
    uint32_t repeatMs = 1000;
};

// A USB-serial module whose port goes away when it enters ISP mode: goneAfterMs after its
// trigger the port disappears, backAfterMs later it is there again (never, with backAfterMs 0),
// in ISP mode at 115200 bd with the ready text coming unasked once the host opens it.
struct ReenumerationProfile {
    uint32_t goneAfterMs = 200;
    uint32_t backAfterMs = 1500;
};

// An expander module on a panel's RS-485 bus: it hears addressed frames only, answers the bus
// scan queries that cover its address, and its replies go out as addressed frames.
struct ExpanderProfile {
    int address = -1;      // 0..1023; -1 = the device is no expander
    bool lateIsp = false;  // misses the broadcast ISP start: only its own start wakes it
};

// The option and protection bytes of the chip kinds that have them (options/option_memory.h
// gives each kind's form). Empty values = the kind's factory state.
struct OptionProfile {
    std::vector<uint8_t> bytes;   // option bytes o0..o6, or the lock bytes
    std::optional<uint8_t> protection;  // the protection byte of the option-area kinds
    bool stuck = false;           // writes and lifts are acknowledged but change nothing
};

struct DeviceProfile {
    uint16_t typeCode = 0;
    int kind = kClassicKind;

    std::vector<uint8_t> image;                       // memory preload; empty = erased
    std::optional<std::array<uint8_t, 64>> identBlock;  // none = from memory
    std::optional<uint16_t> chipId;                   // none = computed from memory

    ModuleForm moduleForm = ModuleForm::Y;
    std::string moduleVersion = "1.06";  // "d.dd"
    uint16_t moduleType = 0;
    // The ISP module's own area. An image whose identification block carries this name (from its
    // byte 20 on) is the module's own code: it arrives like a program (erase, blocks), and at the
    // run command the module moves it into its own area, answers "Y" with the block's version
    // from then on, and the program area is given back the program it held before the erase.
    // Empty = the module takes no image of itself (everything written is the program).
    std::string moduleImageName;
    std::array<uint8_t, 2> vExtra{0x12, 0x34};
    std::optional<std::array<uint8_t, 8>> region;

    // Application-mode entry.
    std::vector<uint32_t> entryBauds{19200};
    std::vector<uint8_t> entryString;
    int32_t entryWord = -1;      // sent low byte first after the string
    int32_t entryModeByte = -1;  // or a single byte after the string
    bool requireWakeup = false;  // eight 0xFF right before the string
    uint32_t waitBaud = 19200;
    bool powerCycle = false;
    uint32_t powerCycleDelayMs = 500;
    uint32_t promptDelayMs = 30;
    uint32_t promptRepeatMs = 250;
    uint32_t promptRepeats = 40;
    std::string readyText;  // empty = the kind's
    std::string readySuffix = "\r\n";
    StartMode start = StartMode::Application;
    // A question before the entry string: the device answers entryQuestion with entryAnswer at an
    // entry rate; with entryCheckByte the entry string and word carry a check byte after them.
    std::vector<uint8_t> entryQuestion, entryAnswer;
    bool entryCheckByte = false;

    // Timing.
    uint32_t turnaroundUs = 200;
    // After it confirms a speed change the device needs this long to settle at the new rate;
    // bytes that arrive sooner are lost (the host drains 200 ms before it sends again).
    uint32_t rateSwitchUs = 120000;
    uint32_t writeBlockUs = 1000;
    uint32_t eraseMs = 1000;
    uint32_t eraseTicks = 8;
    uint32_t blankCheckMs = 200;

    std::optional<bool> requireUnlock;   // none = by the kind/type table
    std::optional<bool> requireKeyLoad;  // none = kind 29/classic with module >= 1.03
    std::vector<SpeedWord> speedWords = defaultSpeedWords();

    // Application-mode services.
    bool restoreDefaults = false;           // answers the "$029D" / "$0FFF009D" exchange
    uint32_t restoreBaud = 19200;
    uint32_t restoreMs = 1500;              // time until the "$8F" reply
    std::optional<uint32_t> serialNumber;   // answers "#?" and "#!" at serialBaud
    std::optional<uint32_t> serialCheck;    // stored check; none = serialNumber ^ 0xFFFFFF
    uint32_t deviceValue = 0x5EED1234;
    uint32_t serialBaud = 4800;

    // Attached modules: their own ways into the ISP module.
    CardProfile card;
    StartTextProfile startText;
    std::vector<uint8_t> fixedWordText;  // start text + F3 FF at 57600, then "?" at 57600
    ModuleStringProfile moduleString;
    HandshakeProfile handshake;  // also the power-on entry when set and powerCycle
    PanelProfile panel;
    SecondPassProfile secondPass;
    std::vector<TriggerProfile> triggers;
    // In its handshake and ISP mode the module takes the host's bytes inside wrapped frames:
    // 51 5A, length (2 bytes, high first: kind + bytes + 2), kind, the bytes, a 16-bit check
    // (high first) over kind and bytes: v = rotate-left(v + byte) from 0, inverted.
    bool wrapped = false;
    KeypadChallengeProfile keypadChallenge;
    ReenumerationProfile reenumeration;

    ExpanderProfile expander;
    OptionProfile options;

    Faults faults;

    static DeviceProfile forKind(int kind);
    static DeviceProfile forPackageLength(uint32_t n);  // kind from N; classic when unknown
    // A device of the given kind and type that enters its ISP mode on the wake-up and the entry
    // string at baud, and prompts at the same rate. The caller adds the word or mode byte.
    static DeviceProfile standardEntry(int kind, uint16_t type, uint32_t baud,
                                       std::vector<uint8_t> entryString);
    const ChipKindInfo& chip() const;
    std::string effectiveReadyText() const;
    // Module version as three digits ("106"); "000" for the old module reply.
    std::string versionDigits() const;
    bool newOpcodes() const { return versionDigits() >= "500"; }
};

// The value a serial-number write must carry for a device value (39 mixing rounds).
uint32_t serialDerivedValue(uint32_t deviceValue);

// A format-5 identification block (language, 16-bit type, "d.dd yyyy-mm-dd", 32-byte name).
std::array<uint8_t, 64> makeIdentBlock(uint16_t type, const std::string& version,
                                        const std::string& date = "2024-01-15",
                                        const std::string& name = "SIMULATED DEVICE",
                                        uint8_t language = 255);

// A plain image of the kind: pattern bytes, the given identification block at the kind's offset,
// erased (0xFF) blocks where `blank` says, and stored tables filled in.
std::vector<uint8_t> makeImage(const ChipKindInfo& k, const std::array<uint8_t, 64>* ident,
                               uint32_t seed = 1, const std::set<uint32_t>& blankBlocks = {});

// Reads a plain image or a package file (marker, N, scrambled image, checksum); empty on error.
std::vector<uint8_t> decodeImageFile(const std::vector<uint8_t>& file, uint32_t* packageLength,
                                     std::string* error);

}  // namespace isp::devsim
