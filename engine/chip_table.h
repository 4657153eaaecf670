#pragma once
// Per-chip-kind programming data: one row per chip kind (1..29 and the classic kind), read by the
// memory programming steps, the ready stage of the ISP entry and the image comparison.
//
// Also the few sets of device type codes that change how a chip is erased, written or compared.
#include <array>
#include <cstdint>
#include <string>

#include "firmware/loader_state.h"
#include "platform/settings.h"

namespace isp {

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
    Bytes toBytes() const { return Bytes(bytes.begin(), bytes.begin() + length); }
    bool empty() const { return length == 0; }
};

struct UnlockKeys {
    ShortCommand first, second;
    bool keyPair = false;  // the pair of CC commands (sets UnlockedByKeyPair)
    bool empty() const { return first.empty(); }
};

struct ChipRow {
    int kind = 0;                // 1..29, kClassicKind
    uint32_t packageLength = 0;  // N
    uint16_t blocks = 0;         // blocks written, first..blocks-1
    uint16_t firstBlock = 0;
    AddressMap address;
    uint16_t blankStep = 0;      // progress added per "." of the blank check (of 8192)
    uint32_t progressReplyMs = 0;  // reply time of a checked command with progress
    ReadyGroup group = ReadyGroup::Other;
    ShortCommand finishing;      // sent after a good write and verify; empty = none
    UnlockKeys unlock;           // before the erase; empty = none
    uint8_t eraseCount = 1;
    uint8_t eraseSuffix = 0;     // second byte of the erase command; 0 = one-byte command
    bool writesErasedBlocks = false;  // blocks of all 0xFF are written too
    // Comparison layout.
    uint16_t compareEnd = 0;     // exclusive end block of the compare pass
    uint16_t verifyEnd = 0;      // exclusive end block of the verify pass
    Expected expected = Expected::Stored;
    uint32_t tableOffset = 0;    // stored check values, 4 bytes per block index
    SplitLayout split;
};

inline constexpr int kClassicKind = 30;
inline constexpr size_t kBlockSize = 128;

// The row of a chip kind; nullptr for ChipKind::None and unknown values.
const ChipRow* ChipRowOf(ChipKind kind);
const ChipRow* ChipRowByNumber(int kind);
// The row for a package length N; nullptr when N is not a package length of any kind.
const ChipRow* ChipRowForLength(uint32_t n);
// Every row, kinds 1..29 then the classic kind.
const std::array<ChipRow, 30>& ChipRows();

// Address of a block after the row's mapping (before it is cut into bytes).
uint32_t MappedAddress(const ChipRow& row, uint32_t block);
// The address bytes of a block as they go on the wire.
Bytes AddressBytes(const ChipRow& row, uint32_t block);

// The ready reply of the group ("ISP-Ready", "ISP READY", "SP-Ready", "ISP ready").
const char* ReadyReplyText(ReadyGroup g);
// Reply time of a checked command: with progress from the row, else 1200 ms (3000 for group A).
uint32_t CheckedReplyMs(const ChipRow& row, bool withProgress);
// The 2-byte time budget command is sent for these kinds only (not for kinds 1..26).
bool SendsTimeBudget(const ChipRow& row);
// Kinds that load the module key and read the identification with the time budget first.
inline bool IsSmallKind(const ChipRow& row) { return row.kind == 29 || row.kind == kClassicKind; }

// Sets of device type codes that change the programming steps.
enum class ProgSet {
    NoErase,            // start at the write, after sync (no erase, no blank check)
    WriteErasedBlocks,  // every block is written, also blocks of all 0xFF
    SyncPause,          // a 125 ms pause after each sync request frame
    ControlCommand,     // 0x1D 0x12 before the erase, 0x1D 0x00 after the write
    SkipUnlock,         // no unlock before the erase
    UnlockKeyA,         // unlocked with the first key pair whatever their kind
    DoubleBudgetDevice, // a signature-reported device of this type doubles the time budget
    SingleBudgetFile,   // a signature-reported file of this type cancels the doubling
    SkipBlock127,       // the compare pass does not compare block 127
    PlainRunCommand,    // the run command goes as a plain command followed by a 250 ms drain
    NoSync,             // no sync with the ISP module (besides USB links and expander buses)
};
bool InProgSet(ProgSet set, uint16_t type);

// The unlock keys for a device type and chip kind (empty when the erase needs none).
UnlockKeys UnlockFor(uint16_t deviceType, const ChipRow& row);

}  // namespace isp
