#pragma once
// Option and protection bytes of the microcontrollers that have them, one row per image layout
// (chosen by the package length N). The option-register step reads the row of the loaded image.
#include <array>
#include <cstdint>
#include <span>

namespace isp {

enum class OptionFamily : uint8_t {
    None,       // no option registers
    Paired,     // seven option bytes at N - 11, each read back with its complement; 0xAA unprotected
    Plain,      // seven option bytes at N - 11, read back alone; 0xAA protected
    LockBytes,  // three lock bytes read with A0 (or B1), written one by one after the flash keys
    SixLock,    // six lock bytes read with B0, written in one command; a power cycle follows
    OptionKey,  // protection state read with A4; the option key lifts it
};

struct OptionLayout {
    uint32_t packageLength = 0;
    OptionFamily family = OptionFamily::None;
    uint8_t checkedBytes = 7;             // option bytes compared (Paired, Plain)
    std::array<uint8_t, 6> expected{};    // LockBytes: 3 bytes; SixLock: 6 bytes
};

inline constexpr size_t kOptionBytes = 7;
// Offset of the first option byte in the image: just after the identification block.
inline constexpr uint32_t OptionOffset(uint32_t packageLength) { return packageLength - 11; }
// Reply length of the option read: every byte with its complement (Paired) or alone (Plain),
// after the protection byte and before the two check bytes.
inline constexpr size_t OptionReplyLength(OptionFamily f) { return f == OptionFamily::Paired ? 17 : 10; }

// The row of a package length; nullptr when the layout has no option registers.
const OptionLayout* OptionLayoutFor(uint32_t packageLength);
std::span<const OptionLayout> OptionLayouts();

// Commands of the option-register step.
namespace option_commands {
inline constexpr std::array<uint8_t, 7> kPreparePlainA{0x31, 0x50, 0x53, 0xAE, 0x50, 0x53, 0x56};
inline constexpr std::array<uint8_t, 7> kPreparePlainB{0x31, 0x50, 0x52, 0x56, 0x50, 0x52, 0xAE};
inline constexpr std::array<uint8_t, 7> kPreparePairedA{0x31, 0x50, 0x64, 0xAE, 0x50, 0x64, 0x56};
inline constexpr std::array<uint8_t, 7> kPreparePairedB{0x31, 0x50, 0x62, 0x56, 0x50, 0x62, 0xAE};
inline constexpr uint8_t kRead = 0x35;          // "5", plain send
inline constexpr uint8_t kLift = 0x34;          // "4" (Paired: followed by 0xAA)
inline constexpr uint8_t kWrite = 0x33;         // "3" and the option bytes
inline constexpr uint8_t kReadLocksNew = 0xA0;  // module from "200": 3-byte reply
inline constexpr uint8_t kReadLocksOld = 0xB1;  // below "200": 2-byte reply
inline constexpr std::array<uint8_t, 3> kWriteLockNew{0xA1, 0xA2, 0xA3};
inline constexpr std::array<uint8_t, 3> kWriteLockOld{0xB2, 0xA2, 0xB3};
inline constexpr uint8_t kReadSixLocks = 0xB0;
// The published flash key words (high byte first, twice), then the new lock value.
inline constexpr std::array<uint8_t, 23> kWriteSixLocks{
    0xB1, 0x45, 0x67, 0x01, 0x23, 0xCD, 0xEF, 0x89, 0xAB, 0x45, 0x67, 0x01,
    0x23, 0xCD, 0xEF, 0x89, 0xAB, 0xBB, 0x00, 0x00, 0x00, 0x03, 0xD9};
inline constexpr uint8_t kAskProtection = 0xA4;
// The published option key words, low byte first.
inline constexpr std::array<uint8_t, 9> kOptionKey{0xA5, 0x3B, 0x2A, 0x19, 0x08,
                                                   0x7F, 0x6E, 0x5D, 0x4C};
}  // namespace option_commands

}  // namespace isp
