#include "engine/compare/compare.h"

#include <algorithm>

#include "devices/signature.h"
#include "families/session_traits.h"
#include "families/type_sets.h"
#include "engine/isp_module/module_commands.h"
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

namespace {

// What every block of one compare or verify pass is asked and judged by.
struct PassPlan {
    const ChipRow& row;
    std::span<const uint8_t> image;
    uint16_t deviceType;
    uint32_t end;  // the first block not compared
    bool verifyPass;
    // Block 127 holds the freshly drawn identity word: its answer is not compared.
    bool skipBlock127;
};

PassPlan PlanPass(const LinkContext& ctx, const ChipRow& row, bool verifyPass) {
    const uint16_t type = ctx.session.deviceType;
    return {row, std::span<const uint8_t>(ctx.loader.workImage), type,
            verifyPass ? row.verifyEnd : row.compareEnd, verifyPass,
            !verifyPass && SessionTraitsOf(type).identityPatch};
}

bool Stopped(const LinkContext& ctx) { return ctx.link.stoppedByOperator || ctx.link.aborted; }

// After a complete answer: true when nothing more arrives within the time two bytes take on the
// wire (whole milliseconds). Bytes that trail an answer mean the stream was shifted by noise, so
// the answer was not the device's. Over USB every answer comes whole in its own report and nothing
// can trail it.
bool LineQuietAfterAnswer(LinkContext& ctx) {
    if (IsHidFamily(FamilyOf(ctx))) return true;
    if (ctx.rs.RSqueued() > 0) return false;
    const uint32_t baud = ctx.rs.baud() != 0 ? ctx.rs.baud() : 1200;
    const uint32_t ms = (20000 + baud - 1) / baud;
    ctx.link.countdown = ms + 200;
    const uint32_t end = ctx.loop().nowMs() + ms;
    uint8_t b = 0;
    while (ctx.loop().nowMs() < end) {
        if (LinkRead(ctx, b)) return false;
        if (Stopped(ctx)) return true;
        TimerTick(ctx);
    }
    return !LinkRead(ctx, b);
}

// Empties the line and resynchronises the session. False when the operator stopped or the link
// aborted while the line drained.
bool Resynchronise(LinkContext& ctx) {
    DrainLink(ctx);
    if (Stopped(ctx)) return false;
    SyncSession(ctx);
    return true;
}

enum class BlockAnswer { Stopped, Invalid, Same, Differs };

// One question for one block: the command, the four reply bytes under one countdown, the judgement
// and the progress bar.
BlockAnswer AskOnce(LinkContext& ctx, const PassPlan& plan, uint32_t block) {
    const char letter = CompareLetter(plan.row, block, plan.verifyPass, plan.deviceType);
    Bytes cmd{static_cast<uint8_t>(letter)};
    const Bytes addr = AddressBytes(plan.row, block);
    cmd.insert(cmd.end(), addr.begin(), addr.end());
    SendFrame(ctx, cmd);
    const BlockExpectation expect = ExpectedForBlock(plan.row, plan.image, block, plan.verifyPass);

    // One countdown serves all four reply bytes.
    ctx.link.countdown = 1200;
    std::array<uint8_t, 4> r{};
    size_t got = 0;
    while (got < 4 && WaitByte(ctx, r[got])) ++got;
    if (Stopped(ctx)) return BlockAnswer::Stopped;

    bool valid = got == 4;
    if (valid && expect.shortCheck)
        valid = r[2] == static_cast<uint8_t>(~r[0]) && r[3] == static_cast<uint8_t>(~r[1]);
    const bool differs = valid && !(plan.skipBlock127 && block == 127) && r != expect.bytes;
    ctx.ui().status().progress(static_cast<int>(block), static_cast<int>(plan.end) - 1, 1);
    if (!valid) return BlockAnswer::Invalid;
    return differs ? BlockAnswer::Differs : BlockAnswer::Same;
}

// Asks one block up to five times until a valid answer comes, resynchronising after each
// invalid one but the last. Invalid: no valid answer in five tries.
BlockAnswer AskBlock(LinkContext& ctx, const PassPlan& plan, uint32_t block) {
    for (int t = 0; t < kTriesPerBlock; ++t) {
        const BlockAnswer answer = AskOnce(ctx, plan, block);
        if (answer != BlockAnswer::Invalid) return answer;
        if (t + 1 < kTriesPerBlock && !Resynchronise(ctx)) return BlockAnswer::Stopped;
    }
    return BlockAnswer::Invalid;
}

enum class PassEnd { Stopped, NoAnswer, Same, Differs };

// One pass over the blocks, from the first to the plan's end. Differs: one block differed three
// times in a row. NoAnswer: a block got no valid answer.
PassEnd ComparePass(LinkContext& ctx, const PassPlan& plan) {
    uint32_t block = plan.row.firstBlock;
    int mismatchesInARow = 0;
    while (block < plan.end && mismatchesInARow < kMismatchesInARow) {
        block = NextCompareBlock(plan.row, block, plan.verifyPass);
        if (block >= plan.end) break;
        switch (AskBlock(ctx, plan, block)) {
            case BlockAnswer::Stopped:
                return PassEnd::Stopped;
            case BlockAnswer::Invalid:
                return PassEnd::NoAnswer;
            case BlockAnswer::Differs:
                ++mismatchesInARow;
                // Noise ahead of a reply shifts the stream, and a layout without a complement
                // takes the shifted bytes as a differing answer; the rest of the reply then
                // trails it. Only then empty the line and resynchronise before asking again: a
                // clean answer that differs is asked again at once.
                if (mismatchesInARow < kMismatchesInARow && !LineQuietAfterAnswer(ctx) &&
                    !Resynchronise(ctx))
                    return PassEnd::Stopped;
                if (Stopped(ctx)) return PassEnd::Stopped;
                break;
            case BlockAnswer::Same:
                mismatchesInARow = 0;
                ++block;
                break;
        }
    }
    return mismatchesInARow < kMismatchesInARow ? PassEnd::Same : PassEnd::Differs;
}

// After a block got no valid answer in five tries the whole pass starts again, a bounded number
// of times (a device that died must not hold the tool for ever). False when the pass must not
// start again; after the last restart Aborted is set.
bool MayRestartPass(LinkContext& ctx, int restarts) {
    DrainLink(ctx);
    if (Stopped(ctx)) return false;
    if (restarts >= kPassRestarts) {
        ctx.link.aborted = true;
        return false;
    }
    SyncSession(ctx);
    return true;
}

}  // namespace

bool Compare_uP(LinkContext& ctx, const std::string& title, bool verifyPass) {
    StatusPanel& panel = ctx.ui().status();
    const ChipRow* row = CurrentChip(ctx);
    if (!row) {
        panel.add(title);
        return false;
    }
    const PassPlan plan = PlanPass(ctx, *row, verifyPass);
    for (int restarts = 0;; ++restarts) {
        panel.add(title);
        SendTimeBudget(ctx, 5);
        if (Stopped(ctx)) return false;
        switch (ComparePass(ctx, plan)) {
            case PassEnd::Same: return true;
            case PassEnd::Differs: return false;
            case PassEnd::Stopped: return false;
            case PassEnd::NoAnswer:
                if (!MayRestartPass(ctx, restarts)) return false;
                break;
        }
    }
}

}  // namespace isp
