/*
 * Holds the device's fixed table of chip kinds, built once on first use, and the arithmetic that
 * turns a row into block addresses, address-field bytes and block-check replies. Lookups scan the
 * table by kind or by package length and return pointers into a static vector that lives for the
 * whole program. Addresses go through each kind's segments. A block check either folds the block
 * with the identification check or runs the 32-bit sum from a per-kind start value, and
 * fillStoredTables uses that same start so an image's stored table matches the device's answers.
 */
#include "tools/devsim/chip_kind.h"

#include <algorithm>
#include <array>

#include "tools/devsim/checks.h"

namespace isp::devsim {
namespace {

constexpr const char* kReadyR = "ISP-Ready";
constexpr const char* kReadyU = "ISP READY";
constexpr const char* kReadyS = "SP-Ready";
constexpr const char* kReadyOther = "ISP ready";

std::vector<AddressSegment> linear(uint32_t blocks) { return {{0, blocks, 0}}; }
std::vector<AddressSegment> shifted(uint32_t blocks, int64_t off) { return {{0, blocks, off}}; }
// 0x8000 up for the first 1024 blocks, block * 128 - 0x1C000 above.
std::vector<AddressSegment> split1024(uint32_t blocks) {
    std::vector<AddressSegment> s{{0, std::min<uint32_t>(blocks, 1024), 0x8000}};
    // Block 1024 maps to 0x20000 - 0x1C000 = 0x4000, so the upper blocks sit below the 0x8000
    // window; kinds with at most 1024 blocks get only the first segment.
    if (blocks > 1024) s.push_back({1024, blocks, -0x1C000});
    return s;
}

std::vector<ChipKindInfo> buildTable() {
    using F = BlockCheckForm;
    std::vector<ChipKindInfo> t;
    // Arguments follow ChipKindInfo's field order except imageLength, which is always derived as n
    // - 4; kind 17's package of 6475 bytes gives an image of 6471, above its 50 * 128 = 6400 block
    // bytes.
    auto add = [&](int kind, uint32_t n, uint32_t ident, uint32_t blocks, uint32_t first, int bytes,
                   bool hi, std::vector<AddressSegment> seg, uint32_t step, F form, uint32_t table,
                   uint32_t tableBlocks, const char* ready) {
        t.push_back(ChipKindInfo{kind, n, n - 4, ident, blocks, first, bytes, hi, std::move(seg), step,
                                 form, table, tableBlocks, ready});
    };
    add(1, 29636, 29568, 224, 0, 3, true, linear(224), 3, F::Computed, 0x7000, 224, kReadyR);
    add(2, 54980, 54912, 416, 0, 3, true, linear(416), 39, F::Computed, 0xD000, 416, kReadyR);
    add(3, 59204, 59136, 448, 0, 3, true, linear(448), 36, F::Computed, 0xE000, 448, kReadyR);
    add(4, 63428, 63360, 480, 0, 3, true, linear(480), 35, F::Computed, 0xF000, 480, kReadyR);
    add(5, 118340, 118272, 896, 0, 3, true, linear(896), 16, F::Computed, 0x1C000, 896, kReadyR);
    add(6, 120452, 120384, 912, 0, 3, true, linear(912), 16, F::Computed, 0x1C800, 912, kReadyR);
    add(7, 122884, 240, 960, 0, 3, false, linear(960), 17, F::Short, 0, 0, kReadyR);
    add(8, 253508, 253440, 1920, 0, 3, true, linear(1920), 7, F::Computed, 0x3C000, 1920, kReadyR);
    // The stored table covers only the first 1984 of this kind's 5604 blocks; kind 16 likewise
    // covers 9500 of 9600.
    add(9, 725320, 725252, 5604, 0, 3, true, linear(5604), 6, F::Computed, 0xAF200, 1984, kReadyOther);
    add(10, 261956, 261888, 1984, 0, 3, true, linear(1984), 8, F::Computed, 0x3E000, 1984, kReadyR);
    add(11, 262088, 262020, 1985, 0, 3, true, linear(1985), 128, F::Computed, 0x3E080, 1985, kReadyOther);
    add(12, 532292, 532224, 4032, 0, 3, true, linear(4032), 4, F::Computed, 0x7E000, 4032, kReadyR);
    add(13, 1064516, 1064448, 8064, 0, 3, true, linear(8064), 2, F::Computed, 0xFC000, 8064, kReadyR);
    add(14, 1068740, 1068672, 8096, 0, 3, true, linear(8096), 2, F::Computed, 0xFD000, 8096, kReadyR);
    add(15, 2145860, 2145792, 16256, 0, 3, true, linear(16256), 1, F::Computed, 0x1FC000, 16256, kReadyR);
    add(16, 1266868, 1266800, 9600, 0, 3, true, linear(9600), 52, F::Computed, 0x12C000, 9500, kReadyOther);
    // Table offset 0 makes fillStoredTables skip this kind, and checkStart uses the block's
    // address, so block 1 starts its sum at 128 + 0x8700 = 0x8780.
    add(17, 6475, 6400, 50, 0, 3, true, shifted(50, 0x8700), 327, F::Computed, 0, 0, kReadyU);
    add(18, 8523, 8448, 64, 20, 3, true, shifted(64, 0x8000), 372, F::Computed, 0x2000, 64, kReadyU);
    // The 32 KiB window above 0x8000 holds exactly 256 blocks; nothing is mapped beyond them.
    add(19, 34923, 34848, 256, 20, 3, true, shifted(256, 0x8000), 69, F::Computed, 0x8400, 256, kReadyU);
    add(20, 105675, 105600, 800, 0, 3, true, shifted(800, 0x9000), 32, F::Computed, 0x19000, 800, kReadyU);
    add(21, 132075, 132000, 1000, 0, 3, true, shifted(1000, 0x8C00), 32, F::Computed, 0x1F400, 1000, kReadyU);
    add(22, 137355, 137280, 1040, 20, 3, true, split1024(1040), 32, F::Computed, 0x20800, 1040, kReadyU);
    add(23, 33867, 33792, 256, 20, 3, true, split1024(256), 32, F::Computed, 0x8000, 256, kReadyU);
    add(24, 67659, 67584, 512, 20, 3, true, split1024(512), 32, F::Computed, 0x10000, 512, kReadyU);
    add(25, 135243, 135168, 1024, 20, 3, true, split1024(1024), 32, F::Computed, 0x20000, 1024, kReadyU);
    add(26, 524292, 68, 4096, 0, 3, false, linear(4096), 4, F::Short, 0, 0, kReadyS);
    // Kinds 27 and 28 use two address bytes, low byte first, and the short check form.
    add(27, 57348, 0, 448, 0, 2, false, shifted(448, 0x1000), 32, F::Short, 0, 0, kReadyU);
    add(28, 28676, 0, 224, 0, 2, false, shifted(224, 0x8000), 64, F::Short, 0, 0, kReadyU);
    add(29, 65540, 65472, 512, 0, 2, false, linear(512), 32, F::Short, 0, 0, kReadyOther);
    add(kClassicKind, 32772, 32704, 256, 0, 2, false, linear(256), 64, F::Short, 0, 0, kReadyOther);
    return t;
}

const std::vector<ChipKindInfo>& table() {
    static const std::vector<ChipKindInfo> t = buildTable();
    return t;
}

}  // namespace

// Returns the first row with this kind; the pointer stays valid because the table is a
// function-local static that is never changed.
const ChipKindInfo* chipKind(int kind) {
    for (auto& k : table())
        if (k.kind == kind) return &k;
    return nullptr;
}

const ChipKindInfo* chipKindForPackageLength(uint32_t n) {
    for (auto& k : table())
        if (k.packageLength == n) return &k;
    return nullptr;
}

// Tries the segments in order and uses the first whose range holds the block; kind 17's block 2
// gives 256 + 0x8700 = 0x8800, and a block past every segment gives no address.
std::optional<uint32_t> ChipKindInfo::addressOf(uint32_t block) const {
    for (auto& s : segments)
        if (block >= s.firstBlock && block < s.endBlock)
            return static_cast<uint32_t>(int64_t(block) * 128 + s.offset);
    return std::nullopt;
}

std::optional<uint32_t> ChipKindInfo::blockOf(uint32_t address) const {
    // The 32 KiB part ignores address bit 15: its last block also answers at 0xFF80.
    if (kind == kClassicKind) address &= 0x7FFF;
    for (auto& s : segments) {
        int64_t lin = int64_t(address) - s.offset;
        // An address below the segment's offset or off a 128-byte boundary names no block there;
        // kind 17's 0x8740 is 0x40 past 0x8700 and is rejected.
        if (lin < 0 || lin % 128 != 0) continue;
        int64_t b = lin / 128;
        if (b >= s.firstBlock && b < s.endBlock) return static_cast<uint32_t>(b);
    }
    return std::nullopt;
}

// Emits exactly addressBytes bytes; 0x008780 with three bytes, high first, becomes 00 87 80, and
// low first becomes 80 87 00.
std::vector<uint8_t> ChipKindInfo::encodeAddress(uint32_t a) const {
    std::vector<uint8_t> out;
    for (int i = 0; i < addressBytes; ++i) {
        int shift = highFirst ? 8 * (addressBytes - 1 - i) : 8 * i;
        out.push_back(static_cast<uint8_t>(a >> shift));
    }
    return out;
}

// Reads addressBytes bytes from f, so the field must hold at least that many.
uint32_t ChipKindInfo::decodeAddress(const uint8_t* f) const {
    uint32_t a = 0;
    for (int i = 0; i < addressBytes; ++i) {
        int shift = highFirst ? 8 * (addressBytes - 1 - i) : 8 * i;
        a |= uint32_t(f[i]) << shift;
    }
    return a;
}

// For kind 17 the block must be one of its 50, because the optional is dereferenced without a
// check. Kind 16 blocks from 9500 up start at block * 128 - 0x124600, so block 9500 starts at
// 0x128E00 - 0x124600 = 0x4800.
uint32_t ChipKindInfo::checkStart(uint32_t block) const {
    if (kind == 17) return *addressOf(block);
    if (kind == 16 && block >= 9500) return block * 128 - 0x124600u;
    return block * 128;
}

std::vector<uint8_t> blockCheckReply(const ChipKindInfo& k, const uint8_t* d, uint32_t block) {
    // The short form folds with the identification start values (0x9B, 0x45), not the frame start,
    // and appends both bytes inverted.
    if (k.checkForm == BlockCheckForm::Short) {
        uint16_t c = identChecksum(d, 128);
        uint8_t h = static_cast<uint8_t>(c >> 8), l = static_cast<uint8_t>(c);
        return {h, l, static_cast<uint8_t>(~h), static_cast<uint8_t>(~l)};
    }
    uint32_t v = blockSum32(d, 128, k.checkStart(block));
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

void fillStoredTables(std::vector<uint8_t>& image, const ChipKindInfo& k) {
    if (k.tableOffset == 0) return;
    std::array<uint8_t, 128> blk{};
    for (uint32_t b = 0; b < k.tableBlocks; ++b) {
        size_t at = size_t(k.tableOffset) + 4 * b;
        // Entries lie at rising offsets, so once one passes the end of the image none of the later
        // ones fit either.
        if (at + 4 > image.size()) break;
        for (size_t j = 0; j < 128; ++j) {
            size_t i = size_t(b) * 128 + j;
            // Bytes past the end of the image count as 0xFF, so a block only partly inside the
            // image still gets a value.
            blk[j] = i < image.size() ? image[i] : 0xFF;
        }
        uint32_t v = blockSum32(blk.data(), 128, k.checkStart(b));
        // Stored low byte first, while blockCheckReply sends the same value high byte first.
        for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Several words select the same rate, for example 0x1A00 and 0x3401 both give 19200, so a rate
// does not pick out a single word.
const std::vector<SpeedWord>& defaultSpeedWords() {
    static const std::vector<SpeedWord> w{
        {0x4E00, 6400},  {0x1A00, 19200}, {0x0D00, 38400}, {0x080B, 115200}, {0x3401, 19200},
        {0xFFF6, 38400}, {0xFFF3, 57600}, {0xFFD9, 9600},  {0xDD0F, 57600},
    };
    return w;
}

}  // namespace isp::devsim
