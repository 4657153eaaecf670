/*
 * Holds thirty chip rows, one per chip kind, each describing how an image is laid out and
 * programmed: package length, blocks, address mapping, reply timeouts, the ready reply, the
 * finishing command, unlock keys, erase details and the split between stored and computed check
 * values. Build fills a row from its kSpecs line and derives the remaining fields from the kind
 * number alone; ChipRows builds all rows once. Rows can be found by kind number, by ChipKind or by
 * package length. Callers then turn block numbers into address bytes, reply texts and timeouts.
 * InProgSet and UnlockFor answer per-device-type questions, and UnlockFor may override the row's
 * keys.
 */
#include "engine/chip_table.h"

#include <bitset>
#include <initializer_list>

#include "engine/session_traits.h"

namespace isp {
namespace {

// Bytes are stored in the order given, and length ends up equal to their count.
ShortCommand Cmd(std::initializer_list<uint8_t> bytes) {
    ShortCommand c;
    for (uint8_t b : bytes) c.bytes[c.length++] = b;
    return c;
}

// The published flash unlock keys of the target microcontrollers.
UnlockKeys KeyA() { return {Cmd({0x28, 0x45, 0x67, 0x01, 0x23}), Cmd({0x54, 0xCD, 0xEF, 0x89, 0xAB}), false}; }
UnlockKeys KeyB() { return {Cmd({0x28, 0xBF, 0xAE, 0x9D, 0x8C}), Cmd({0x54, 0x16, 0x15, 0x14, 0x13}), false}; }
UnlockKeys KeyPairCC() { return {Cmd({0xCC, 0x23, 0x01, 0x67, 0x45}), Cmd({0xCC, 0xAB, 0x89, 0xEF, 0xCD}), true}; }
UnlockKeys KeyShort() { return {Cmd({0x28, 0x60}), Cmd({0x54, 0xD0}), false}; }
UnlockKeys KeyType262() { return {Cmd({0x28, 0x8C, 0x9D, 0xAE, 0xBF}), Cmd({0x54, 0x13, 0x14, 0x15, 0x16}), false}; }

// With add 0 and upperFrom 0, a block's address is simply block × kBlockSize.
constexpr AddressMap kHigh3{AddressForm::ThreeHighFirst, 0, 0, 0};
constexpr AddressMap kLow3{AddressForm::ThreeLowFirst, 0, 0, 0};
// upperFrom 0 means there is no upper range; otherwise blocks from upperFrom subtract upperSub
// instead of adding add.
constexpr AddressMap Mapped(uint32_t add, uint16_t upperFrom = 0, uint32_t upperSub = 0) {
    return {AddressForm::ThreeHighFirst, add, upperFrom, upperSub};
}
constexpr AddressMap Two(uint32_t add) { return {AddressForm::TwoLowFirst, add, 0, 0}; }

// One line of kSpecs; Build copies these fields and derives the rest from kind.
struct RowSpec {
    int kind;
    uint32_t n;
    uint16_t blocks;
    uint16_t first;
    AddressMap address;
    uint16_t blankStep;
    uint16_t compareEnd;
    uint16_t verifyEnd;
    Expected expected;
    uint32_t table;
};

// Kind, N, blocks, first block, address, blank-check step, compare / verify end, expected value,
// stored-table offset.
const RowSpec kSpecs[30] = {
    {1, 29636, 224, 0, kHigh3, 3, 224, 224, Expected::Stored, 0x7000},
    {2, 54980, 416, 0, kHigh3, 39, 416, 416, Expected::Stored, 0xD000},
    {3, 59204, 448, 0, kHigh3, 36, 448, 448, Expected::Stored, 0xE000},
    {4, 63428, 480, 0, kHigh3, 35, 480, 480, Expected::Stored, 0xF000},
    {5, 118340, 896, 0, kHigh3, 16, 896, 896, Expected::Stored, 0x1C000},
    {6, 120452, 912, 0, kHigh3, 16, 912, 912, Expected::Stored, 0x1C800},
    {7, 122884, 960, 0, kLow3, 17, 960, 960, Expected::ShortCheck, 0},
    {8, 253508, 1920, 0, kHigh3, 7, 1888, 1920, Expected::Stored, 0x3C000},
    {9, 725320, 5604, 0, kHigh3, 6, 5604, 5604, Expected::Split, 0xAF200},
    {10, 261956, 1984, 0, kHigh3, 8, 1984, 1984, Expected::Stored, 0x3E000},
    {11, 262088, 1985, 0, kHigh3, 128, 1984, 1985, Expected::Stored, 0x3E080},
    {12, 532292, 4032, 0, kHigh3, 4, 4032, 4032, Expected::Stored, 0x7E000},
    {13, 1064516, 8064, 0, kHigh3, 2, 8064, 8064, Expected::Stored, 0xFC000},
    {14, 1068740, 8096, 0, kHigh3, 2, 8064, 8096, Expected::Stored, 0xFD000},
    {15, 2145860, 16256, 0, kHigh3, 1, 16256, 16256, Expected::Stored, 0x1FC000},
    {16, 1266868, 9600, 0, kHigh3, 52, 9500, 9600, Expected::Split, 0x12C000},
    {17, 6475, 50, 0, Mapped(0x8700), 327, 50, 50, Expected::Computed, 0},
    {18, 8523, 64, 20, Mapped(0x8000), 372, 64, 64, Expected::Stored, 0x2000},
    // Kind 19 keeps 256 blocks: its image holds 264, but the blocks above 255 would map below
    // 0x8000 onto device data.
    {19, 34923, 256, 20, Mapped(0x8000, 256, 0x4000), 69, 256, 256, Expected::Stored, 0x8400},
    {20, 105675, 800, 0, Mapped(0x9000), 32, 800, 800, Expected::Stored, 0x19000},
    {21, 132075, 1000, 0, Mapped(0x8C00), 32, 1000, 1000, Expected::Stored, 0x1F400},
    {22, 137355, 1040, 20, Mapped(0x8000, 1024, 0x1C000), 32, 1040, 1040, Expected::Stored, 0x20800},
    {23, 33867, 256, 20, Mapped(0x8000, 1024, 0x1C000), 32, 256, 256, Expected::Stored, 0x8000},
    {24, 67659, 512, 20, Mapped(0x8000, 1024, 0x1C000), 32, 512, 512, Expected::Stored, 0x10000},
    {25, 135243, 1024, 20, Mapped(0x8000, 1024, 0x1C000), 32, 1024, 1024, Expected::Stored, 0x20000},
    {26, 524292, 4096, 0, kLow3, 4, 4096, 4096, Expected::ShortCheck, 0},
    {27, 57348, 448, 0, Two(0x1000), 32, 448, 448, Expected::ShortCheck, 0},
    {28, 28676, 224, 0, Two(0x8000), 64, 224, 224, Expected::ShortCheck, 0},
    {29, 65540, 512, 0, Two(0), 32, 512, 512, Expected::ShortCheck, 0},
    {kClassicKind, 32772, 256, 0, Two(0), 64, 256, 256, Expected::ShortCheck, 0},
};

// Inclusive at both ends.
bool Between(int k, int lo, int hi) { return k >= lo && k <= hi; }

// The order of kSpecs must follow the kind numbers, because ChipRowByNumber reads row kind − 1.
ChipRow Build(const RowSpec& s) {
    ChipRow r;
    const int k = s.kind;
    r.kind = k;
    r.packageLength = s.n;
    r.blocks = s.blocks;
    r.firstBlock = s.first;
    r.address = s.address;
    r.blankStep = s.blankStep;
    r.compareEnd = s.compareEnd;
    r.verifyEnd = s.verifyEnd;
    r.expected = s.expected;
    r.tableOffset = s.table;

    // Kinds 9 and 11 fall in 1..14 and get 20000 ms; kinds 29 and 30 get the 1200 ms default.
    if (Between(k, 1, 14)) r.progressReplyMs = 20000;
    else if (k == 15 || k == 16) r.progressReplyMs = 30000;
    else if (Between(k, 17, 25)) r.progressReplyMs = 10000;
    else if (Between(k, 26, 28)) r.progressReplyMs = 60000;
    else r.progressReplyMs = 1200;

    // Kinds 9, 11, 16, 29 and 30 are in none of these lists and land in Other, which answers "ISP
    // ready".
    if (Between(k, 1, 8) || k == 10 || Between(k, 12, 15)) r.group = ReadyGroup::R;
    else if (Between(k, 17, 25)) r.group = ReadyGroup::U;
    else if (k == 27 || k == 28) r.group = ReadyGroup::A;
    else if (k == 26) r.group = ReadyGroup::S;
    else r.group = ReadyGroup::Other;

    // Kinds not listed keep the default-constructed finishing command.
    if (k == 17 || k == 18 || k == 19 || Between(k, 22, 25)) r.finishing = Cmd({0x32});
    else if (k == 20) r.finishing = Cmd({0xCC, 0x56, 0xAE});
    else if (k == 13 || k == 15)
        r.finishing = Cmd({0xCC, 0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD});

    // Kinds 5, 9, 11, 13..25 and 27..30 keep default-constructed keys, though UnlockFor can still
    // choose keys by device type.
    if (k == 1 || k == 3 || k == 6 || k == 7 || k == 8 || k == 12) r.unlock = KeyA();
    else if (k == 4) r.unlock = KeyB();
    else if (k == 2 || k == 10) r.unlock = KeyPairCC();
    else if (k == 26) r.unlock = KeyShort();

    // Only kind 29 and the classic kind erase twice.
    r.eraseCount = (k == 29 || k == kClassicKind) ? 2 : 1;
    r.eraseSuffix = k == 9 ? 0x0B : 0;
    // The range 16..25 includes kind 16 and every mapped kind 17..25.
    r.writesErasedBlocks = Between(k, 16, 25);

    // Only kinds 9 and 16 have a split; every other row keeps the default split.
    if (k == 9) {
        // Compare pass: stored values below 1984, nothing for 1984..2015, computed ("C") from
        // 2016; the verify pass computes every block.
        r.split = {2016, 0, 1984, 2016, true, 1984};
    } else if (k == 16) {
        // Stored values below 9500; the blocks from 9500 (verify pass only) are computed from
        // their address less 0x124600.
        r.split = {9500, 0x124600, 0, 0, false, 0};
    }
    return r;
}

struct Range {
    int lo, hi;
};

std::bitset<512> Members(std::initializer_list<Range> ranges) {
    std::bitset<512> bits;
    for (auto r : ranges)
        for (int c = r.lo; c <= r.hi; ++c) bits.set(static_cast<size_t>(c));
    return bits;
}

}  // namespace

// The rows are built once, on the first call, and the reference stays valid for the rest of the
// program.
const std::array<ChipRow, 30>& ChipRows() {
    static const std::array<ChipRow, 30> rows = [] {
        std::array<ChipRow, 30> a;
        for (size_t i = 0; i < a.size(); ++i) a[i] = Build(kSpecs[i]);
        return a;
    }();
    return rows;
}

const ChipRow* ChipRowByNumber(int kind) {
    // Out-of-range kinds return null instead of indexing; valid kinds map straight to index kind −
    // 1.
    if (kind < 1 || kind > kClassicKind) return nullptr;
    return &ChipRows()[static_cast<size_t>(kind - 1)];
}

// KindIndex converts the kind to a number, and the same range check then applies.
const ChipRow* ChipRowOf(ChipKind kind) { return ChipRowByNumber(KindIndex(kind)); }

// This is a linear search; all package lengths in kSpecs differ, so at most one row matches, and
// an unlisted length returns null.
const ChipRow* ChipRowForLength(uint32_t n) {
    for (const auto& r : ChipRows())
        if (r.packageLength == n) return &r;
    return nullptr;
}

// For kind 19, block 255 maps to 255·kBlockSize + 0x8000, while block 256 maps to 256·kBlockSize −
// 0x4000.
uint32_t MappedAddress(const ChipRow& row, uint32_t block) {
    const AddressMap& m = row.address;
    const uint32_t plain = block * static_cast<uint32_t>(kBlockSize);
    if (m.upperFrom != 0 && block >= m.upperFrom) return plain - m.upperSub;
    return plain + m.add;
}

// For address 0x012345: high-first gives 01 23 45, low-first gives 45 23 01, and the two-byte form
// gives 45 23, dropping bits 16 and up.
Bytes AddressBytes(const ChipRow& row, uint32_t block) {
    const uint32_t a = MappedAddress(row, block);
    auto byte = [a](int shift) { return static_cast<uint8_t>((a >> shift) & 0xFF); };
    switch (row.address.form) {
        case AddressForm::ThreeHighFirst: return {byte(16), byte(8), byte(0)};
        case AddressForm::ThreeLowFirst: return {byte(0), byte(8), byte(16)};
        case AddressForm::TwoLowFirst: return {byte(0), byte(8)};
    }
    return {};
}

// Groups U and A expect the same text; the last return covers values outside the enumerators.
const char* ReadyReplyText(ReadyGroup g) {
    switch (g) {
        case ReadyGroup::R: return "ISP-Ready";
        case ReadyGroup::U:
        case ReadyGroup::A: return "ISP READY";
        case ReadyGroup::S: return "SP-Ready";
        case ReadyGroup::Other: return "ISP ready";
    }
    return "ISP ready";
}

// Without progress, only group A (kinds 27 and 28) waits 3000 ms; the others wait 1200.
uint32_t CheckedReplyMs(const ChipRow& row, bool withProgress) {
    if (withProgress) return row.progressReplyMs;
    return row.group == ReadyGroup::A ? 3000 : 1200;
}

// Only kinds 27, 28, 29 and the classic kind send a time budget.
bool SendsTimeBudget(const ChipRow& row) { return row.kind > 26; }

bool InProgSet(ProgSet set, uint16_t type) {
    static const std::bitset<512> noErase = Members({{29, 30}, {37, 37}, {42, 42}, {137, 137}});
    static const std::bitset<512> writeAll =
        Members({{29, 30}, {37, 37}, {42, 42}, {99, 100}, {102, 102}, {105, 105}, {116, 116},
                 {119, 125}, {131, 131}, {135, 136}, {140, 142}, {144, 144}, {150, 150},
                 {154, 154}, {262, 262}});
    static const std::bitset<512> syncPause = Members({{94, 95}, {129, 129}});
    static const std::bitset<512> control = Members({{49, 49}, {92, 92}});
    static const std::bitset<512> skipUnlock = Members({{26, 26}, {100, 100}, {105, 105}});
    static const std::bitset<512> keyA = Members({{201, 207}});
    static const std::bitset<512> doubleDevice =
        Members({{4, 4}, {11, 12}, {24, 25}, {27, 30}, {33, 34}, {36, 42}, {44, 45}, {51, 51},
                 {61, 61}, {65, 65}, {86, 86}, {106, 108}, {110, 110}, {254, 254}});
    static const std::bitset<512> singleFile =
        Members({{1, 1}, {7, 7}, {9, 9}, {19, 19}, {56, 56}, {58, 58}, {66, 66}, {104, 104}});
    static const std::bitset<512> noSync = Members({{109, 109}});
    static const std::bitset<512> plainRun = Members({{43, 43}});
    // The bound is checked before any table is indexed, so SkipBlock127 is asked of
    // SessionTraitsOf only for types below 512.
    if (type >= 512) return false;
    const auto i = static_cast<size_t>(type);
    switch (set) {
        case ProgSet::NoErase: return noErase[i];
        case ProgSet::WriteErasedBlocks: return writeAll[i];
        case ProgSet::SyncPause: return syncPause[i];
        case ProgSet::ControlCommand: return control[i];
        case ProgSet::SkipUnlock: return skipUnlock[i];
        case ProgSet::UnlockKeyA: return keyA[i];
        case ProgSet::DoubleBudgetDevice: return doubleDevice[i];
        case ProgSet::SingleBudgetFile: return singleFile[i];
        // Block 127 holds the identity word that the session draws afresh for these types.
        case ProgSet::SkipBlock127: return SessionTraitsOf(type).identityPatch;
        case ProgSet::NoSync: return noSync[i];
        case ProgSet::PlainRunCommand: return plainRun[i];
    }
    return false;
}

// The checks run in order: type 262 has its own keys, skip-unlock types get empty keys, expander
// types 201..207 get key A whatever their row, and any other type uses the row's keys.
UnlockKeys UnlockFor(uint16_t deviceType, const ChipRow& row) {
    if (deviceType == 262) return KeyType262();
    if (InProgSet(ProgSet::SkipUnlock, deviceType)) return {};
    if (InProgSet(ProgSet::UnlockKeyA, deviceType)) return KeyA();
    return row.unlock;
}

}  // namespace isp
