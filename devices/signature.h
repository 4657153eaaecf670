#pragma once
// Decoding of the 64-byte identification block (signature) that firmware images and devices carry,
// the identification checksum of old builds without a readable block, and the language names.
//
// The identification text is a byte string: byte 0 is the type byte, byte 1 the origin
// (kOriginPrototype .. kOriginBlock), readable text from byte 2. Bytes are numbered from 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace isp {

inline constexpr size_t kSignatureSize = 64;

// Origin byte (byte 1) of an identification text.
inline constexpr uint8_t kOriginPrototype = 0;
inline constexpr uint8_t kOriginUnknown = 1;
inline constexpr uint8_t kOriginKnownBuild = 2;
inline constexpr uint8_t kOriginBlock = 3;

inline constexpr uint8_t kNoLanguage = 255;

// Build words of the known-build lookup that are not versions.
inline constexpr uint16_t kBuildPrototype = 0xFFFF;
inline constexpr uint16_t kBuildUnknown = 0xFFFE;

// The two-byte rolling check, folded one byte at a time. Identification starts at H = 0x9B,
// L = 0x45; the checked frame of the link uses the same step with another start value.
struct IdentChecksum {
    uint8_t h = 0x9B;
    uint8_t l = 0x45;

    constexpr void step(uint8_t b) {
        h = static_cast<uint8_t>((h << 1) | (h >> 7));
        h = static_cast<uint8_t>(h + b + 9);
        l = static_cast<uint8_t>(l + 0x5B);
        l = static_cast<uint8_t>(l ^ b);
        l = static_cast<uint8_t>((l << 1) | (l >> 7));
    }
    constexpr void fold(std::span<const uint8_t> bytes) {
        for (uint8_t b : bytes) step(b);
    }
    constexpr uint16_t value() const { return static_cast<uint16_t>(h << 8 | l); }
};

// Folds one byte into the running check.
constexpr void IdentChecksumStep(IdentChecksum& sum, uint8_t b) { sum.step(b); }

// The 25 language names, indexed by language code 0..24.
const std::array<std::string_view, 25>& LanguageNames();

// Decodes one 64-byte block. Always starts from origin "unknown" with type byte 0, type code 0 and
// language 255, and overwrites them when the block is valid (origin kOriginBlock). A block of any
// other length than 64 bytes counts as invalid.
void ParseSignature(std::span<const uint8_t> block, std::string& text, uint16_t& typeCode,
                    uint8_t& language);

// The full identification: the block when it is valid, otherwise the known build with the given
// identification checksum. An empty block skips the parse and leaves typeCode as passed.
void IdentifyFirmware(std::span<const uint8_t> block, uint16_t checksum, std::string& text,
                      uint8_t& language, uint8_t& clock24, uint16_t& typeCode);

// Name search: every language name found in the upper-cased text (ASCII letters only) sets the
// language; the highest code found wins. No match leaves the language unchanged.
void LanguageFromText(std::string_view text, uint8_t& language);

// Version text of a known build word: "d.dd" from its three BCD digits ('?' for a digit above 9).
std::string BuildWordText(uint16_t buildWord);

// Bytes first..first+count-1 of an identification text (numbered from 0), cut at the text's end.
std::string IdentTextBytes(std::string_view text, size_t first, size_t count);

// Origin byte of a text; kOriginUnknown for a text too short to carry one.
inline uint8_t IdentOrigin(std::string_view text) {
    return text.size() > 1 ? static_cast<uint8_t>(text[1]) : kOriginUnknown;
}

}  // namespace isp
