/*
 * Holds the programming data for each chip kind in a compile-time table of 30 rows and answers
 * lookups into it. Rows sit at index kind − 1, and a static_assert holds them there, so
 * ChipRowByNumber and ChipRowOf index directly while ChipRowForLength scans for the row whose
 * package length equals N. The address helpers build each row's AddressMap, which sets byte order,
 * width and the offset added to block × 128. A separate one-row table gives device types whose own
 * unlock keys apply whatever the chip kind. All data is constexpr, so the returned pointers and
 * references stay valid for the whole program.
 */
#include "families/chip_kinds.h"

namespace isp {
namespace {

// Three bytes, most significant first, with no offset and one range: block b goes out as b × 128,
// so block 223 of kind 1 is sent as 0x00 0x6F 0x80.
constexpr AddressMap kHigh3{AddressForm::ThreeHighFirst, 0, 0, 0};
// The same mapping as kHigh3 with the three bytes least significant first; kinds 7 and 26 use it,
// and both take their expected values from the short identification check rather than a stored
// table.
constexpr AddressMap kLow3{AddressForm::ThreeLowFirst, 0, 0, 0};
// Three-byte, high-first address with an offset; when upperFrom is nonzero, blocks from upperFrom
// drop the offset and have upperSub subtracted instead. Kind 22 uses Mapped(0x8000, 1024,
// 0x1C000): block 1023 maps to 1023 × 128 + 0x8000 = 0x27F80, and block 1024 maps to 1024 × 128 −
// 0x1C000 = 0x4000. With the default upperFrom of 0 the whole image is one range, as in kind 17's
// Mapped(0x8700).
constexpr AddressMap Mapped(uint32_t add, uint16_t upperFrom = 0, uint32_t upperSub = 0) {
    // Aggregate order follows AddressMap's fields: form, add, upperFrom, upperSub.
    return {AddressForm::ThreeHighFirst, add, upperFrom, upperSub};
}
// Two bytes, least significant first, with an offset and one range. Two bytes reach 0xFFFF: in
// kind 28's Two(0x8000), the last block, 223, maps to 223 × 128 + 0x8000 = 0xEF80, and kind 29's
// Two(0) ends at 511 × 128 = 0xFF80.
constexpr AddressMap Two(uint32_t add) { return {AddressForm::TwoLowFirst, add, 0, 0}; }

// One row per chip kind, in kind order. Kind 19 keeps 256 blocks: its image holds 264, but the
// blocks above 255 would map below 0x8000 onto device data. Kind 9 compares stored values below
// 1984, nothing for 1984..2015 and computed values ("C") from 2016, and its verify pass computes
// every block; kind 16 stores values below 9500, and the blocks from 9500 (verify pass only) are
// computed from their address less 0x124600.
constexpr std::array<ChipRow, 30> kKindRows{{
    {.kind = 1, .packageLength = 29636, .blocks = 224, .firstBlock = 0, .address = kHigh3,
     .blankStep = 3, .progressReplyMs = 20000, .plainReplyMs = 1200, .group = ReadyGroup::R,
     .finishing = {}, .unlock = unlock_keys::kA, .eraseCount = 1, .eraseSuffix = 0,
     .writesErasedBlocks = false, .sendsTimeBudget = false, .loadsModuleKey = false,
     .compareEnd = 224, .verifyEnd = 224, .expected = Expected::Stored, .tableOffset = 0x7000,
     .split = {}},
    {.kind = 2, .packageLength = 54980, .blocks = 416, .firstBlock = 0, .address = kHigh3,
     .blankStep = 39, .progressReplyMs = 20000, .plainReplyMs = 1200, .group = ReadyGroup::R,
     .finishing = {}, .unlock = unlock_keys::kPairCC, .eraseCount = 1, .eraseSuffix = 0,
     .writesErasedBlocks = false, .sendsTimeBudget = false, .loadsModuleKey = false,
     .compareEnd = 416, .verifyEnd = 416, .expected = Expected::Stored, .tableOffset = 0xD000,
     .split = {}},
    {.kind = 3, .packageLength = 59204, .blocks = 448, .firstBlock = 0, .address = kHigh3,
     .blankStep = 36, .progressReplyMs = 20000, .plainReplyMs = 1200, .group = ReadyGroup::R,
     .finishing = {}, .unlock = unlock_keys::kA, .eraseCount = 1, .eraseSuffix = 0,
     .writesErasedBlocks = false, .sendsTimeBudget = false, .loadsModuleKey = false,
     .compareEnd = 448, .verifyEnd = 448, .expected = Expected::Stored, .tableOffset = 0xE000,
     .split = {}},
    {.kind = 4, .packageLength = 63428, .blocks = 480, .firstBlock = 0, .address = kHigh3,
     .blankStep = 35, .progressReplyMs = 20000, .plainReplyMs = 1200, .group = ReadyGroup::R,
     .finishing = {}, .unlock = unlock_keys::kB, .eraseCount = 1, .eraseSuffix = 0,
     .writesErasedBlocks = false, .sendsTimeBudget = false, .loadsModuleKey = false,
     .compareEnd = 480, .verifyEnd = 480, .expected = Expected::Stored, .tableOffset = 0xF000,
     .split = {}},
    {.kind = 5, .packageLength = 118340, .blocks = 896, .firstBlock = 0, .address = kHigh3,
     .blankStep = 16, .progressReplyMs = 20000, .plainReplyMs = 1200, .group = ReadyGroup::R,
     .finishing = {}, .unlock = {}, .eraseCount = 1, .eraseSuffix = 0, .writesErasedBlocks = false,
     .sendsTimeBudget = false, .loadsModuleKey = false, .compareEnd = 896, .verifyEnd = 896,
     .expected = Expected::Stored, .tableOffset = 0x1C000, .split = {}},
    {.kind = 6, .packageLength = 120452, .blocks = 912, .firstBlock = 0, .address = kHigh3,
     .blankStep = 16, .progressReplyMs = 20000, .plainReplyMs = 1200, .group = ReadyGroup::R,
     .finishing = {}, .unlock = unlock_keys::kA, .eraseCount = 1, .eraseSuffix = 0,
     .writesErasedBlocks = false, .sendsTimeBudget = false, .loadsModuleKey = false,
     .compareEnd = 912, .verifyEnd = 912, .expected = Expected::Stored, .tableOffset = 0x1C800,
     .split = {}},
    {.kind = 7, .packageLength = 122884, .blocks = 960, .firstBlock = 0, .address = kLow3,
     .blankStep = 17, .progressReplyMs = 20000, .plainReplyMs = 1200, .group = ReadyGroup::R,
     .finishing = {}, .unlock = unlock_keys::kA, .eraseCount = 1, .eraseSuffix = 0,
     .writesErasedBlocks = false, .sendsTimeBudget = false, .loadsModuleKey = false,
     .compareEnd = 960, .verifyEnd = 960, .expected = Expected::ShortCheck, .tableOffset = 0,
     .split = {}},
    {.kind = 8, .packageLength = 253508, .blocks = 1920, .firstBlock = 0, .address = kHigh3,
     .blankStep = 7, .progressReplyMs = 20000, .plainReplyMs = 1200, .group = ReadyGroup::R,
     .finishing = {}, .unlock = unlock_keys::kA, .eraseCount = 1, .eraseSuffix = 0,
     .writesErasedBlocks = false, .sendsTimeBudget = false, .loadsModuleKey = false,
     .compareEnd = 1888, .verifyEnd = 1920, .expected = Expected::Stored, .tableOffset = 0x3C000,
     .split = {}},
    {.kind = 9, .packageLength = 725320, .blocks = 5604, .firstBlock = 0, .address = kHigh3,
     .blankStep = 6, .progressReplyMs = 20000, .plainReplyMs = 1200, .group = ReadyGroup::Other,
     .finishing = {}, .unlock = {}, .eraseCount = 1, .eraseSuffix = 0x0B,
     .writesErasedBlocks = false, .sendsTimeBudget = false, .loadsModuleKey = false,
     .compareEnd = 5604, .verifyEnd = 5604, .expected = Expected::Split, .tableOffset = 0xAF200,
     .split = {.computedFrom = 2016, .computedBias = 0, .compareSkipFrom = 1984,
     .compareSkipTo = 2016, .verifyAllComputed = true, .letterCFrom = 1984}},
    {.kind = 10, .packageLength = 261956, .blocks = 1984, .firstBlock = 0, .address = kHigh3,
     .blankStep = 8, .progressReplyMs = 20000, .plainReplyMs = 1200, .group = ReadyGroup::R,
     .finishing = {}, .unlock = unlock_keys::kPairCC, .eraseCount = 1, .eraseSuffix = 0,
     .writesErasedBlocks = false, .sendsTimeBudget = false, .loadsModuleKey = false,
     .compareEnd = 1984, .verifyEnd = 1984, .expected = Expected::Stored, .tableOffset = 0x3E000,
     .split = {}},
    {.kind = 11, .packageLength = 262088, .blocks = 1985, .firstBlock = 0, .address = kHigh3,
     .blankStep = 128, .progressReplyMs = 20000, .plainReplyMs = 1200, .group = ReadyGroup::Other,
     .finishing = {}, .unlock = {}, .eraseCount = 1, .eraseSuffix = 0, .writesErasedBlocks = false,
     .sendsTimeBudget = false, .loadsModuleKey = false, .compareEnd = 1984, .verifyEnd = 1985,
     .expected = Expected::Stored, .tableOffset = 0x3E080, .split = {}},
    {.kind = 12, .packageLength = 532292, .blocks = 4032, .firstBlock = 0, .address = kHigh3,
     .blankStep = 4, .progressReplyMs = 20000, .plainReplyMs = 1200, .group = ReadyGroup::R,
     .finishing = {}, .unlock = unlock_keys::kA, .eraseCount = 1, .eraseSuffix = 0,
     .writesErasedBlocks = false, .sendsTimeBudget = false, .loadsModuleKey = false,
     .compareEnd = 4032, .verifyEnd = 4032, .expected = Expected::Stored, .tableOffset = 0x7E000,
     .split = {}},
    {.kind = 13, .packageLength = 1064516, .blocks = 8064, .firstBlock = 0, .address = kHigh3,
     .blankStep = 2, .progressReplyMs = 20000, .plainReplyMs = 1200, .group = ReadyGroup::R,
     .finishing = {0xCC, 0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD}, .unlock = {},
     .eraseCount = 1, .eraseSuffix = 0, .writesErasedBlocks = false, .sendsTimeBudget = false,
     .loadsModuleKey = false, .compareEnd = 8064, .verifyEnd = 8064, .expected = Expected::Stored,
     .tableOffset = 0xFC000, .split = {}},
    {.kind = 14, .packageLength = 1068740, .blocks = 8096, .firstBlock = 0, .address = kHigh3,
     .blankStep = 2, .progressReplyMs = 20000, .plainReplyMs = 1200, .group = ReadyGroup::R,
     .finishing = {}, .unlock = {}, .eraseCount = 1, .eraseSuffix = 0, .writesErasedBlocks = false,
     .sendsTimeBudget = false, .loadsModuleKey = false, .compareEnd = 8064, .verifyEnd = 8096,
     .expected = Expected::Stored, .tableOffset = 0xFD000, .split = {}},
    {.kind = 15, .packageLength = 2145860, .blocks = 16256, .firstBlock = 0, .address = kHigh3,
     .blankStep = 1, .progressReplyMs = 30000, .plainReplyMs = 1200, .group = ReadyGroup::R,
     .finishing = {0xCC, 0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD}, .unlock = {},
     .eraseCount = 1, .eraseSuffix = 0, .writesErasedBlocks = false, .sendsTimeBudget = false,
     .loadsModuleKey = false, .compareEnd = 16256, .verifyEnd = 16256, .expected = Expected::Stored,
     .tableOffset = 0x1FC000, .split = {}},
    {.kind = 16, .packageLength = 1266868, .blocks = 9600, .firstBlock = 0, .address = kHigh3,
     .blankStep = 52, .progressReplyMs = 30000, .plainReplyMs = 1200, .group = ReadyGroup::Other,
     .finishing = {}, .unlock = {}, .eraseCount = 1, .eraseSuffix = 0, .writesErasedBlocks = true,
     .sendsTimeBudget = false, .loadsModuleKey = false, .compareEnd = 9500, .verifyEnd = 9600,
     .expected = Expected::Split, .tableOffset = 0x12C000, .split = {.computedFrom = 9500,
     .computedBias = 0x124600}},
    {.kind = 17, .packageLength = 6475, .blocks = 50, .firstBlock = 0, .address = Mapped(0x8700),
     .blankStep = 327, .progressReplyMs = 10000, .plainReplyMs = 1200, .group = ReadyGroup::U,
     .finishing = {0x32}, .unlock = {}, .eraseCount = 1, .eraseSuffix = 0,
     .writesErasedBlocks = true, .sendsTimeBudget = false, .loadsModuleKey = false,
     .compareEnd = 50, .verifyEnd = 50, .expected = Expected::Computed, .tableOffset = 0,
     .split = {}},
    {.kind = 18, .packageLength = 8523, .blocks = 64, .firstBlock = 20, .address = Mapped(0x8000),
     .blankStep = 372, .progressReplyMs = 10000, .plainReplyMs = 1200, .group = ReadyGroup::U,
     .finishing = {0x32}, .unlock = {}, .eraseCount = 1, .eraseSuffix = 0,
     .writesErasedBlocks = true, .sendsTimeBudget = false, .loadsModuleKey = false,
     .compareEnd = 64, .verifyEnd = 64, .expected = Expected::Stored, .tableOffset = 0x2000,
     .split = {}},
    {.kind = 19, .packageLength = 34923, .blocks = 256, .firstBlock = 20,
     .address = Mapped(0x8000, 256, 0x4000), .blankStep = 69, .progressReplyMs = 10000,
     .plainReplyMs = 1200, .group = ReadyGroup::U, .finishing = {0x32}, .unlock = {},
     .eraseCount = 1, .eraseSuffix = 0, .writesErasedBlocks = true, .sendsTimeBudget = false,
     .loadsModuleKey = false, .compareEnd = 256, .verifyEnd = 256, .expected = Expected::Stored,
     .tableOffset = 0x8400, .split = {}},
    {.kind = 20, .packageLength = 105675, .blocks = 800, .firstBlock = 0, .address = Mapped(0x9000),
     .blankStep = 32, .progressReplyMs = 10000, .plainReplyMs = 1200, .group = ReadyGroup::U,
     .finishing = {0xCC, 0x56, 0xAE}, .unlock = {}, .eraseCount = 1, .eraseSuffix = 0,
     .writesErasedBlocks = true, .sendsTimeBudget = false, .loadsModuleKey = false,
     .compareEnd = 800, .verifyEnd = 800, .expected = Expected::Stored, .tableOffset = 0x19000,
     .split = {}},
    {.kind = 21, .packageLength = 132075, .blocks = 1000, .firstBlock = 0,
     .address = Mapped(0x8C00), .blankStep = 32, .progressReplyMs = 10000, .plainReplyMs = 1200,
     .group = ReadyGroup::U, .finishing = {}, .unlock = {}, .eraseCount = 1, .eraseSuffix = 0,
     .writesErasedBlocks = true, .sendsTimeBudget = false, .loadsModuleKey = false,
     .compareEnd = 1000, .verifyEnd = 1000, .expected = Expected::Stored, .tableOffset = 0x1F400,
     .split = {}},
    {.kind = 22, .packageLength = 137355, .blocks = 1040, .firstBlock = 20,
     .address = Mapped(0x8000, 1024, 0x1C000), .blankStep = 32, .progressReplyMs = 10000,
     .plainReplyMs = 1200, .group = ReadyGroup::U, .finishing = {0x32}, .unlock = {},
     .eraseCount = 1, .eraseSuffix = 0, .writesErasedBlocks = true, .sendsTimeBudget = false,
     .loadsModuleKey = false, .compareEnd = 1040, .verifyEnd = 1040, .expected = Expected::Stored,
     .tableOffset = 0x20800, .split = {}},
    {.kind = 23, .packageLength = 33867, .blocks = 256, .firstBlock = 20,
     .address = Mapped(0x8000, 1024, 0x1C000), .blankStep = 32, .progressReplyMs = 10000,
     .plainReplyMs = 1200, .group = ReadyGroup::U, .finishing = {0x32}, .unlock = {},
     .eraseCount = 1, .eraseSuffix = 0, .writesErasedBlocks = true, .sendsTimeBudget = false,
     .loadsModuleKey = false, .compareEnd = 256, .verifyEnd = 256, .expected = Expected::Stored,
     .tableOffset = 0x8000, .split = {}},
    {.kind = 24, .packageLength = 67659, .blocks = 512, .firstBlock = 20,
     .address = Mapped(0x8000, 1024, 0x1C000), .blankStep = 32, .progressReplyMs = 10000,
     .plainReplyMs = 1200, .group = ReadyGroup::U, .finishing = {0x32}, .unlock = {},
     .eraseCount = 1, .eraseSuffix = 0, .writesErasedBlocks = true, .sendsTimeBudget = false,
     .loadsModuleKey = false, .compareEnd = 512, .verifyEnd = 512, .expected = Expected::Stored,
     .tableOffset = 0x10000, .split = {}},
    {.kind = 25, .packageLength = 135243, .blocks = 1024, .firstBlock = 20,
     .address = Mapped(0x8000, 1024, 0x1C000), .blankStep = 32, .progressReplyMs = 10000,
     .plainReplyMs = 1200, .group = ReadyGroup::U, .finishing = {0x32}, .unlock = {},
     .eraseCount = 1, .eraseSuffix = 0, .writesErasedBlocks = true, .sendsTimeBudget = false,
     .loadsModuleKey = false, .compareEnd = 1024, .verifyEnd = 1024, .expected = Expected::Stored,
     .tableOffset = 0x20000, .split = {}},
    {.kind = 26, .packageLength = 524292, .blocks = 4096, .firstBlock = 0, .address = kLow3,
     .blankStep = 4, .progressReplyMs = 60000, .plainReplyMs = 1200, .group = ReadyGroup::S,
     .finishing = {}, .unlock = unlock_keys::kShort, .eraseCount = 1, .eraseSuffix = 0,
     .writesErasedBlocks = false, .sendsTimeBudget = false, .loadsModuleKey = false,
     .compareEnd = 4096, .verifyEnd = 4096, .expected = Expected::ShortCheck, .tableOffset = 0,
     .split = {}},
    {.kind = 27, .packageLength = 57348, .blocks = 448, .firstBlock = 0, .address = Two(0x1000),
     .blankStep = 32, .progressReplyMs = 60000, .plainReplyMs = 3000, .group = ReadyGroup::A,
     .finishing = {}, .unlock = {}, .eraseCount = 1, .eraseSuffix = 0, .writesErasedBlocks = false,
     .sendsTimeBudget = true, .loadsModuleKey = false, .compareEnd = 448, .verifyEnd = 448,
     .expected = Expected::ShortCheck, .tableOffset = 0, .split = {}},
    {.kind = 28, .packageLength = 28676, .blocks = 224, .firstBlock = 0, .address = Two(0x8000),
     .blankStep = 64, .progressReplyMs = 60000, .plainReplyMs = 3000, .group = ReadyGroup::A,
     .finishing = {}, .unlock = {}, .eraseCount = 1, .eraseSuffix = 0, .writesErasedBlocks = false,
     .sendsTimeBudget = true, .loadsModuleKey = false, .compareEnd = 224, .verifyEnd = 224,
     .expected = Expected::ShortCheck, .tableOffset = 0, .split = {}},
    {.kind = 29, .packageLength = 65540, .blocks = 512, .firstBlock = 0, .address = Two(0),
     .blankStep = 32, .progressReplyMs = 1200, .plainReplyMs = 1200, .group = ReadyGroup::Other,
     .finishing = {}, .unlock = {}, .eraseCount = 2, .eraseSuffix = 0, .writesErasedBlocks = false,
     .sendsTimeBudget = true, .loadsModuleKey = true, .compareEnd = 512, .verifyEnd = 512,
     .expected = Expected::ShortCheck, .tableOffset = 0, .split = {}},
    {.kind = kClassicKind, .packageLength = 32772, .blocks = 256, .firstBlock = 0,
     .address = Two(0), .blankStep = 64, .progressReplyMs = 1200, .plainReplyMs = 1200,
     .group = ReadyGroup::Other, .finishing = {}, .unlock = {}, .eraseCount = 2, .eraseSuffix = 0,
     .writesErasedBlocks = false, .sendsTimeBudget = true, .loadsModuleKey = true,
     .compareEnd = 256, .verifyEnd = 256, .expected = Expected::ShortCheck, .tableOffset = 0,
     .split = {}},
}};

// Checks at compile time that row i holds kind i + 1, so ChipRowByNumber can index by kind − 1
// without searching. The last row, index 29, must therefore carry kClassicKind, which is 30.
constexpr bool RowsInKindOrder() {
    for (size_t i = 0; i < kKindRows.size(); ++i)
        if (kKindRows[i].kind != static_cast<int>(i) + 1) return false;
    return true;
}
// If a row is inserted, dropped or moved, the build stops here, so kind lookups cannot silently
// return a neighbouring row.
static_assert(RowsInKindOrder(), "chip kind rows are in kind order, 1..29 then the classic kind");

// Type 262 takes the kReversed keys whatever its chip kind. The array length is fixed at 1 here
// and in the header's TypeUnlockRows declaration, so a second row needs both changed. Type 262
// also appears in kUnsupportedEntryTypes and has no serial entry row.
constexpr std::array<TypeUnlockRow, 1> kTypeUnlockRows{{
    {TypeSet{262}, unlock_keys::kReversed},
}};

}  // namespace

// Returns the whole table in kind order. In each row with a stored table (Stored or Split expected
// values), tableOffset equals blocks × 128, which puts the table right after the block data: kind
// 1 has 224 × 128 = 0x7000 and kind 9 has 5604 × 128 = 0xAF200. Kind 19 differs, since its 0x8400
// is 264 × 128. In kind 16 the computed blocks start at block × 128 − 0x124600, so block 9500
// starts at 0x128E00 − 0x124600 = 0x4800.
const std::array<ChipRow, 30>& ChipRows() { return kKindRows; }

// Maps a kind number straight to its row. Kinds 1..29 and kClassicKind (30) are valid; any other
// number, 0 included, gives nullptr. Kind 17 reads kKindRows[16].
const ChipRow* ChipRowByNumber(int kind) {
    // The range test keeps kind − 1 within 0..29 before the cast to size_t, so a negative kind
    // never becomes a huge index.
    if (kind < 1 || kind > kClassicKind) return nullptr;
    return &kKindRows[static_cast<size_t>(kind - 1)];
}

// ChipKind's underlying value is the kind number. ChipKind::None (0) fails the range test and
// gives nullptr, and ChipKind::Classic (30) gives the last row. Kinds 1..29 have no enumerator and
// are made with KindNumber.
const ChipRow* ChipRowOf(ChipKind kind) { return ChipRowByNumber(KindIndex(kind)); }

// Chooses the kind from the image's package length N by a linear search of all 30 rows. No two
// rows share a length, so the first match is the only one. N = 32772 gives the classic row and N =
// 65540 gives kind 29; any other length, 0 included, gives nullptr.
const ChipRow* ChipRowForLength(uint32_t n) {
    for (const auto& r : kKindRows)
        if (r.packageLength == n) return &r;
    return nullptr;
}

// Returns the type-specific unlock rows whole; nothing in this file matches a device type against
// them.
const std::array<TypeUnlockRow, 1>& TypeUnlockRows() { return kTypeUnlockRows; }

}  // namespace isp
