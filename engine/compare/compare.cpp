#include "engine/compare/compare.h"

#include <algorithm>

#include "devices/signature.h"
#include "families/session_traits.h"
#include "families/type_sets.h"
#include "engine/module/module_commands.h"
#include "link/link.h"

namespace isp {
namespace {

constexpr int kTriesPerBlock = 5;
constexpr int kMismatchesInARow = 3;
constexpr int kPassRestarts = 3;

uint8_t ImageByte(std::span<const uint8_t> image, size_t at) {
    return at < image.size() ? image[at] : 0xFF;
}

std::span<const uint8_t> BlockBytes(std::span<const uint8_t> image, uint32_t block) {
    const size_t at = static_cast<size_t>(block) * kBlockSize;
    if (at >= image.size()) return {};
    return image.subspan(at, std::min(kBlockSize, image.size() - at));
}

std::array<uint8_t, 4> HighFirst(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// The stored table keeps each value low byte first; the device answers high byte first.
std::array<uint8_t, 4> Stored(std::span<const uint8_t> image, uint32_t table, uint32_t block) {
    const size_t at = table + static_cast<size_t>(block) * 4;
    return {ImageByte(image, at + 3), ImageByte(image, at + 2), ImageByte(image, at + 1),
            ImageByte(image, at)};
}

}  // namespace

uint32_t BlockSum32(uint32_t v, std::span<const uint8_t> bytes) {
    for (size_t j = 0; j < bytes.size(); ++j) {
        v += bytes[j];
        v ^= (v & 0x7F80u) >> 3;
        v += static_cast<uint32_t>(j % 7);
        v = (v << 1) | (v >> 31);
    }
    return v;
}

BlockExpectation ExpectedForBlock(const ChipRow& row, std::span<const uint8_t> image,
                                  uint32_t block, bool verifyPass) {
    BlockExpectation e;
    const auto data = BlockBytes(image, block);
    switch (row.expected) {
        case Expected::ShortCheck: {
            IdentChecksum sum;
            sum.fold(data);
            e.bytes = {sum.h, sum.l, static_cast<uint8_t>(~sum.h), static_cast<uint8_t>(~sum.l)};
            e.shortCheck = true;
            break;
        }
        case Expected::Stored:
            e.bytes = Stored(image, row.tableOffset, block);
            break;
        case Expected::Computed:
            e.bytes = HighFirst(BlockSum32(MappedAddress(row, block), data));
            break;
        case Expected::Split: {
            const SplitLayout& s = row.split;
            if ((verifyPass && s.verifyAllComputed) || block >= s.computedFrom) {
                const uint32_t start = block * static_cast<uint32_t>(kBlockSize) - s.computedBias;
                e.bytes = HighFirst(BlockSum32(start, data));
            } else {
                e.bytes = Stored(image, row.tableOffset, block);
            }
            break;
        }
    }
    return e;
}

char CompareLetter(const ChipRow& row, uint32_t block, bool verifyPass, uint16_t deviceType) {
    if (row.expected == Expected::Split && row.split.letterCFrom != 0)
        return (verifyPass || block >= row.split.letterCFrom) ? 'C' : 'L';
    return verifyPass && kComputeVerifyTypes.has(deviceType) ? 'C' : 'L';
}

uint32_t NextCompareBlock(const ChipRow& row, uint32_t block, bool verifyPass) {
    const SplitLayout& s = row.split;
    if (!verifyPass && s.compareSkipTo > s.compareSkipFrom && block >= s.compareSkipFrom &&
        block < s.compareSkipTo)
        return s.compareSkipTo;
    return block;
}

bool Compare_uP(LinkContext& ctx, const std::string& title, bool verifyPass) {
    StatusPanel& panel = ctx.ui().status();
    const ChipRow* row = CurrentChip(ctx);
    if (!row) {
        panel.add(title);
        return false;
    }
    const std::span<const uint8_t> image(ctx.loader.workImage);
    const uint16_t type = ctx.session.deviceType;
    const uint32_t end = verifyPass ? row->verifyEnd : row->compareEnd;
    const bool skip127 = !verifyPass && SessionTraitsOf(type).identityPatch;
    int restarts = 0;

    for (;;) {
        panel.add(title);
        SendTimeBudget(ctx, 5);
        if (ctx.link.stoppedByOperator || ctx.link.aborted) return false;

        uint32_t block = row->firstBlock;
        int mismatchesInARow = 0;
        bool mismatch = false;
        bool restart = false;
        while (block < end && mismatchesInARow < kMismatchesInARow) {
            block = NextCompareBlock(*row, block, verifyPass);
            if (block >= end) break;
            mismatch = false;
            bool valid = false;
            for (int t = 0; t < kTriesPerBlock && !valid; ++t) {
                Bytes cmd{static_cast<uint8_t>(CompareLetter(*row, block, verifyPass, type))};
                const Bytes addr = AddressBytes(*row, block);
                cmd.insert(cmd.end(), addr.begin(), addr.end());
                SendFrame(ctx, cmd);
                const BlockExpectation expect = ExpectedForBlock(*row, image, block, verifyPass);

                // One countdown serves all four reply bytes.
                ctx.link.countdown = 1200;
                std::array<uint8_t, 4> r{};
                size_t got = 0;
                while (got < 4 && WaitByte(ctx, r[got])) ++got;
                if (ctx.link.stoppedByOperator || ctx.link.aborted) return false;

                valid = got == 4;
                if (valid && expect.shortCheck)
                    valid = r[2] == static_cast<uint8_t>(~r[0]) && r[3] == static_cast<uint8_t>(~r[1]);
                if (valid && !(skip127 && block == 127)) mismatch = r != expect.bytes;
                panel.progress(static_cast<int>(block), static_cast<int>(end) - 1, 1);

                if (!valid && t + 1 < kTriesPerBlock) {
                    DrainLink(ctx);
                    if (ctx.link.stoppedByOperator || ctx.link.aborted) return false;
                    SyncSession(ctx);
                }
            }
            if (!valid) {
                // No valid answer in five tries: the whole pass starts again, a bounded number
                // of times (a device that died must not hold the tool for ever).
                DrainLink(ctx);
                if (ctx.link.stoppedByOperator || ctx.link.aborted) return false;
                if (restarts >= kPassRestarts) {
                    ctx.link.aborted = true;
                    return false;
                }
                ++restarts;
                SyncSession(ctx);
                restart = true;
                break;
            }
            if (mismatch) {
                ++mismatchesInARow;
                if (mismatchesInARow < kMismatchesInARow) {
                    // Noise ahead of a reply shifts the stream, and a layout without a
                    // complement takes the shifted bytes as a differing answer. Empty the line
                    // and resynchronise before asking again: a device that really differs still
                    // differs, a shifted stream is back in step.
                    DrainLink(ctx);
                    if (ctx.link.stoppedByOperator || ctx.link.aborted) return false;
                    SyncSession(ctx);
                }
            } else {
                mismatchesInARow = 0;
                ++block;
            }
        }
        if (restart) continue;
        return !mismatch;
    }
}

}  // namespace isp
