#pragma once
// Known builds of old firmware that carries no readable identification block: the identification
// checksum of a build's 128-byte identification stretch, mapped to its build word.
//
// Build word: three BCD digits of the version (major in bits 8..11, tens of the minor number in
// bits 4..7, units in bits 0..3) and the clock in bit 15 (set for 24 MHz); 0xFFFF is a prototype
// (the checksum of an erased stretch).
#include <cstdint>
#include <optional>
#include <span>

namespace isp {

struct KnownBuild {
    uint16_t key;   // identification checksum
    uint16_t word;  // build word
};

inline constexpr size_t kKnownBuildCount = 1081;
inline constexpr uint16_t kClock24Bit = 0x8000;

// The whole table, sorted by key.
std::span<const KnownBuild> KnownBuildTable();

// Build word of a checksum; kBuildUnknown (0xFFFE) when the checksum is not a known build.
uint16_t LookupKnownBuild(uint16_t key);

// The checksum that identifies a build word (for tools and simulated devices); nullopt when the
// word is not in the table.
std::optional<uint16_t> KnownBuildKey(uint16_t word);

}  // namespace isp
