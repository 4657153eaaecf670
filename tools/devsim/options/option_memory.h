#pragma once
// The option and protection bytes of the chip kinds that have them, seen from the device: what
// each kind keeps, how it reports it, and its factory state.
//
//   option area, paired   protection byte (0xAA = open), seven option bytes each followed by its
//                         complement, then the identification fold of the 15 bytes ("5")
//   option area, plain    protection byte (0xAA = protected), seven option bytes, the fold ("5")
//   lock bytes            three lock bytes (A0; B1 leaves out the middle one), written one by one
//   six locks             six lock bytes (B0), written in one keyed command
//   option key            a protection state (A4 answers "+" when open), opened by the option key
//
// The option-area kinds start with the option bytes of their preloaded image (the device was
// delivered with them); the others start in their open state.
#include <cstdint>
#include <vector>

namespace isp::devsim {

enum class OptionForm { None, Paired, Plain, LockBytes, SixLocks, OptionKey };

struct OptionMemory {
    OptionForm form = OptionForm::None;
    std::vector<uint8_t> factory;  // lock bytes in their set state; empty for the option areas
};

const OptionMemory& optionMemoryOf(int kind);

inline constexpr uint8_t kOpenPaired = 0xAA;   // paired: the open state
inline constexpr uint8_t kOpenPlain = 0x00;    // plain: any value but 0xAA is open
inline constexpr uint8_t kProtectedMark = 0xAA;

}  // namespace isp::devsim
