#pragma once
// Per-chip-kind programming data: one row per chip kind (1..29 and the classic kind), every column
// stored. The memory programming steps, the ready stage of the ISP entry and the image comparison
// read the row of the loaded image's kind; the package length N chooses the kind.
#include <array>
#include <cstdint>

#include "families/type_set.h"
#include "platform/settings.h"

namespace isp {

// Chip kind chosen by the package length N: 1..29, Classic (N = 32772), or None.
enum class ChipKind : uint8_t { None = 0, Classic = 30 };
constexpr ChipKind KindNumber(int k) { return static_cast<ChipKind>(k); }
constexpr int KindIndex(ChipKind k) { return static_cast<int>(k); }

// How a block's address goes on the wire. The address is block x 128, first mapped by the row's
// AddressMap.
enum class AddressForm : uint8_t {
    ThreeHighFirst,  // 3 bytes, most significant first
    ThreeLowFirst,   // 3 bytes, least significant first
    TwoLowFirst,     // 2 bytes, least significant first
};

struct AddressMap {
    AddressForm form = AddressForm::ThreeHighFirst;
    uint32_t add = 0;           // added to block x 128 below upperFrom
    uint16_t upperFrom = 0;     // 0 = one range; blocks from here map to block x 128 - upperSub
    uint32_t upperSub = 0;
};

// The ready reply the device sends after ISP entry, by group of kinds.
enum class ReadyGroup : uint8_t { R, U, A, S, Other };

// Where the comparison takes a block's expected check value from.
enum class Expected : uint8_t {
    ShortCheck,  // identification checksum over the block; the reply carries its complement
    Stored,      // 32-bit value stored in the image's table, 4 bytes per block
    Computed,    // BlockSum32 over the block, started at the address as sent
    Split,       // stored below a split block, computed from it (see SplitLayout)
};

// The two layouts whose expected values change kind inside the image.
struct SplitLayout {
    uint16_t computedFrom = 0;     // blocks from here use the computed value
    uint32_t computedBias = 0;     // the computed value starts at block x 128 - computedBias
    uint16_t compareSkipFrom = 0;  // the compare pass sends nothing for [skipFrom, skipTo)
    uint16_t compareSkipTo = 0;
    bool verifyAllComputed = false;  // the verify pass uses the computed value for every block
    uint16_t letterCFrom = 0;        // 0 = usual letter rule; else "C" from this block and in verify
};

// A short command with its length (unlock keys, finishing commands).
struct ShortCommand {
    uint8_t length = 0;
    std::array<uint8_t, 9> bytes{};
    constexpr ShortCommand() = default;
    constexpr ShortCommand(std::initializer_list<uint8_t> b) {
        for (uint8_t x : b) bytes[length++] = x;
    }
    Bytes toBytes() const { return Bytes(bytes.begin(), bytes.begin() + length); }
    constexpr bool empty() const { return length == 0; }
};

struct UnlockKeys {
    ShortCommand first, second;
    bool keyPair = false;  // the pair of CC commands (sets UnlockedByKeyPair)
    constexpr bool empty() const { return first.empty(); }
};

struct ChipRow {
    int kind = 0;                // 1..29, kClassicKind
    uint32_t packageLength = 0;  // N
    uint16_t blocks = 0;         // blocks written, first..blocks-1
    uint16_t firstBlock = 0;
    AddressMap address;
    uint16_t blankStep = 0;        // progress added per "." of the blank check (of 8192)
    uint32_t progressReplyMs = 0;  // reply time of a checked command with progress
    uint32_t plainReplyMs = 1200;  // reply time of a checked command without progress
    ReadyGroup group = ReadyGroup::Other;
    ShortCommand finishing;      // sent after a good write and verify; empty = none
    UnlockKeys unlock;           // before the erase; empty = none
    uint8_t eraseCount = 1;
    uint8_t eraseSuffix = 0;     // second byte of the erase command; 0 = one-byte command
    bool writesErasedBlocks = false;  // blocks of all 0xFF are written too
    bool sendsTimeBudget = false;     // the 2-byte time budget goes before an operation
    bool loadsModuleKey = false;      // the module key is loaded and the identification read
                                      // with the time budget first
    // Comparison layout.
    uint16_t compareEnd = 0;     // exclusive end block of the compare pass
    uint16_t verifyEnd = 0;      // exclusive end block of the verify pass
    Expected expected = Expected::Stored;
    uint32_t tableOffset = 0;    // stored check values, 4 bytes per block index
    SplitLayout split;
};

inline constexpr int kClassicKind = 30;
inline constexpr size_t kBlockSize = 128;

// Every row, kinds 1..29 then the classic kind.
const std::array<ChipRow, 30>& ChipRows();
// The row of a chip kind; nullptr for ChipKind::None and unknown values.
const ChipRow* ChipRowOf(ChipKind kind);
const ChipRow* ChipRowByNumber(int kind);
// The row for a package length N; nullptr when N is not a package length of any kind.
const ChipRow* ChipRowForLength(uint32_t n);

// The published flash unlock keys of the target microcontrollers.
namespace unlock_keys {
inline constexpr UnlockKeys kA{{0x28, 0x45, 0x67, 0x01, 0x23}, {0x54, 0xCD, 0xEF, 0x89, 0xAB}, false};
inline constexpr UnlockKeys kB{{0x28, 0xBF, 0xAE, 0x9D, 0x8C}, {0x54, 0x16, 0x15, 0x14, 0x13}, false};
inline constexpr UnlockKeys kPairCC{{0xCC, 0x23, 0x01, 0x67, 0x45}, {0xCC, 0xAB, 0x89, 0xEF, 0xCD}, true};
inline constexpr UnlockKeys kShort{{0x28, 0x60}, {0x54, 0xD0}, false};
inline constexpr UnlockKeys kReversed{{0x28, 0x8C, 0x9D, 0xAE, 0xBF}, {0x54, 0x13, 0x14, 0x15, 0x16}, false};
}  // namespace unlock_keys

// Device types whose unlock keys are their own, whatever the chip kind.
struct TypeUnlockRow {
    TypeSet types;
    UnlockKeys keys;
};
const std::array<TypeUnlockRow, 1>& TypeUnlockRows();

}  // namespace isp
