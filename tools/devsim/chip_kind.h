#pragma once
// The device's table of chip kinds: memory size, writable blocks, how the ISP module reads the
// address field of a block command, what it answers to a block check, and its ready text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace isp::devsim {

inline constexpr int kClassicKind = 0;  // the 32 KiB part (package length 32772)

enum class BlockCheckForm {
    Short,     // H L ~H ~L of the identification fold over the block
    Computed,  // BlockSum32 over the block, most significant byte first
};

// A run of blocks whose address is block * 128 + offset.
struct AddressSegment {
    uint32_t firstBlock;
    uint32_t endBlock;  // exclusive
    int64_t offset;
};

struct ChipKindInfo {
    int kind;
    uint32_t packageLength;  // N
    uint32_t imageLength;    // N - 4
    uint32_t identOffset;    // where the 64-byte identification block lies in memory
    uint32_t blocks;         // block count
    uint32_t firstBlock;     // blocks below are never written, erased or blank-checked
    int addressBytes;        // 2 or 3
    bool highFirst;          // address byte order
    std::vector<AddressSegment> segments;
    uint32_t blankCheckStep;  // progress units per "." of the blank check (of 8192)
    BlockCheckForm checkForm;
    // Stored-value tables in the image (0 = none) and the blocks they cover.
    uint32_t tableOffset;
    uint32_t tableBlocks;
    const char* readyText;

    uint32_t memorySize() const { return imageLength > blocks * 128 ? imageLength : blocks * 128; }
    // Address field value of a block, and the block named by an address field value.
    std::optional<uint32_t> addressOf(uint32_t block) const;
    std::optional<uint32_t> blockOf(uint32_t address) const;
    // Encode / decode the address field bytes.
    std::vector<uint8_t> encodeAddress(uint32_t address) const;
    uint32_t decodeAddress(const uint8_t* field) const;
    // Start value of the computed block check of a block.
    uint32_t checkStart(uint32_t block) const;
};

// Kind 0 = classic, 1..29; nullptr for anything else.
const ChipKindInfo* chipKind(int kind);
const ChipKindInfo* chipKindForPackageLength(uint32_t n);

// The device's answer to a block check of the 128 bytes at `block` (4 bytes, in wire order).
std::vector<uint8_t> blockCheckReply(const ChipKindInfo& k, const uint8_t* block128, uint32_t block);

// Writes the values the device computes into the stored-value table of an image of this kind
// (4 bytes per block, low byte first), so that an invented image and the device agree.
void fillStoredTables(std::vector<uint8_t>& image, const ChipKindInfo& k);

// Speed words of the ":" command and the rates they select.
struct SpeedWord {
    uint16_t word;
    uint32_t baud;
};
const std::vector<SpeedWord>& defaultSpeedWords();

}  // namespace isp::devsim
