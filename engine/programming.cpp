#include "engine/programming.h"

#include <algorithm>
#include <cstdio>

#include "engine/compare/compare.h"
#include "engine/module_entry/register_block.h"
#include "devices/signature.h"
#include "families/type_sets.h"
#include "engine/isp_module/ask.h"
#include "engine/isp_module/module_commands.h"
#include "link/link.h"

namespace isp {
namespace {

constexpr size_t kReplyCap = 255;
// "?.?? ????-??-??", written in pieces so that no "??x" sequence reads as a trigraph.
constexpr const char* kUnknownVersion = "?.?" "? ?" "???" "-?" "?-?" "?";

StatusPanel& Panel(Context& ctx) { return ctx.ui().status(); }
void ShowResult(Context& ctx, const std::string& text) { Panel(ctx).status(text, 0, kAttrResult); }
void ShowError(Context& ctx, const std::string& text) { Panel(ctx).status(text, 0, kAttrError); }

std::string Hex2(uint8_t b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// "1.06" from the module version digits "106".
std::string VersionShown(const std::string& v) {
    if (v.size() < 3) return v;
    return v.substr(0, 1) + "." + v.substr(1, 2);
}

// One read of the 64-byte identification block with its check byte (13 + sum of the 64 bytes).
bool ReadIdentificationBlock(Context& ctx, bool smallKind, Bytes& block) {
    if (smallKind) {
        SendTimeBudget(ctx, 5);
    } else {
        DiscardFor(ctx, 60);
    }
    if (ctx.link.aborted) return false;
    SendFrame(ctx, {'W'});
    Bytes r = CollectReply(ctx, 65, 1200);
    if (r.size() != 65) return false;
    uint8_t sum = 13;
    for (size_t i = 0; i < 64; ++i) sum = static_cast<uint8_t>(sum + r[i]);
    if (sum != r[64]) return false;
    block.assign(r.begin(), r.begin() + 64);
    return true;
}

// Bounded repetition of an identification read: 9 tries or 15 s, whichever comes first.
template <typename Try>
bool RepeatBounded(Context& ctx, Try attempt) {
    constexpr int kTries = 9;
    constexpr uint32_t kTotalMs = 15000;
    const uint32_t start = ctx.loop().nowMs();
    for (int i = 0; i < kTries; ++i) {
        if (ctx.link.aborted) return false;
        if (ctx.loop().nowMs() - start >= kTotalMs) break;
        if (attempt()) return true;
    }
    ctx.link.aborted = true;
    return false;
}

}  // namespace

// ---- Module identification ----

ReplyJudgement JudgeModuleReply(Bytes& r) {
    if (r.empty()) return ReplyJudgement::Incomplete;
    size_t need = 0;
    switch (r[0]) {
        case '1': need = 4; break;
        case 'v': need = 6; break;
        case 'W': need = 7; break;
        case 'Y': need = 8; break;
        case 'V': need = 11; break;
        default: return ReplyJudgement::Incomplete;
    }
    if (r.size() < need) return ReplyJudgement::Incomplete;
    r.resize(need);
    if (r[0] == '1') {
        const Bytes old{'1', '0', '3', 0x94};
        return r == old ? ReplyJudgement::Valid : ReplyJudgement::Invalid;
    }
    if (r[0] == 'V') {
        if ((r[7] ^ r[9]) != 0xFF || (r[8] ^ r[10]) != 0xFF) return ReplyJudgement::Invalid;
        r[7] = 0x00;
        r[8] = 0x00;
        r[9] = 0xFF;
        r[10] = 0xFF;
    } else {
        uint8_t sum = 0;
        for (size_t i = 0; i + 1 < need; ++i) sum = static_cast<uint8_t>(sum + r[i]);
        if (sum != r[need - 1]) return ReplyJudgement::Invalid;
    }
    if (!IsDigit(r[1]) || r[2] != '.' || !IsDigit(r[3]) || !IsDigit(r[4]))
        return ReplyJudgement::Invalid;
    return ReplyJudgement::Valid;
}

bool IdentifyModule(Context& ctx, ModuleIdentity& out, int tries, int needed) {
    SessionRecord& s = ctx.session;
    out = {};
    s.moduleType = 0;
    s.oldNetworkModule = false;
    const bool expander = kExpanderTypes.has(EffectiveCode(ctx, s.deviceType));
    Bytes previous;
    int same = 0;
    for (int t = 0; t < tries; ++t) {
        if (ctx.link.aborted) return false;
        DiscardFor(ctx, 60);
        if (ctx.link.aborted) return false;
        SendFrame(ctx, {'Y'});
        ctx.link.countdown = 600;
        Bytes r;
        ReplyJudgement j = ReplyJudgement::Incomplete;
        uint8_t b;
        while (j == ReplyJudgement::Incomplete && r.size() < kReplyCap && WaitByte(ctx, b)) {
            r.push_back(b);
            j = JudgeModuleReply(r);
        }
        if (ctx.link.aborted) return false;
        if (j != ReplyJudgement::Valid) {
            if (expander) {
                SendFrame(ctx, {0xA4});
                DiscardFor(ctx, 120);
            }
            continue;
        }
        if (same > 0 && r == previous) {
            ++same;
        } else {
            previous = r;
            same = 1;
        }
        if (same < needed) continue;

        out.reply = r;
        out.late = ctx.link.countdown < 200;
        out.oldModule = r[0] == '1';
        if (r[0] == 'W') out.moduleType = r[5];
        else if (r[0] == 'V' || r[0] == 'Y') out.moduleType = static_cast<uint16_t>(r[5] << 8 | r[6]);
        s.moduleType = out.moduleType;
        if (s.moduleType == kOldNetworkModule.reported) {
            s.moduleType = kOldNetworkModule.meant;
            s.oldNetworkModule = true;
        }
        // The old module's 4-byte reply carries no usable version digits.
        if (out.oldModule) s.moduleVersion = "000";
        else s.moduleVersion = std::string{static_cast<char>(r[1]), static_cast<char>(r[3]),
                                           static_cast<char>(r[4])};
        return true;
    }
    return false;
}

bool ShowModuleVersion(Context& ctx, const ModuleIdentity& id) {
    SessionRecord& s = ctx.session;
    s.moduleVersionUnknown = false;
    if (id.late) {
        s.moduleVersion = "000";
        s.moduleVersionUnknown = true;
        ShowError(ctx, "unknown");
        return true;
    }
    if (id.oldModule) {
        ShowResult(ctx, "-");
        return true;
    }
    const std::string shown = VersionShown(s.moduleVersion);
    if (VersionAtLeast(s.moduleVersion, "500")) {
        s.regionText.clear();
        s.regionCode = 0;
        if (s.moduleType == 0 || !ReadRegisterBlock(ctx)) {
            if (ctx.link.aborted) return false;
            RunCommand(ctx);
            ShowError(ctx, shown + " incorrect");
            ctx.link.countdown = 0;
            return false;
        }
    }
    ShowResult(ctx, s.regionText.empty() ? shown : shown + " / " + s.regionText);
    return true;
}

// ---- Device identification ----

void ApplyChipId(Context& ctx, const uint8_t* bytes, size_t got) {
    SessionRecord& s = ctx.session;
    std::string text;
    uint8_t language = kNoLanguage;
    uint8_t clock24 = 1;
    uint16_t type = s.reportedType;
    if (got < 2) {
        // Nothing trustworthy came: "unknown", never newer than any file.
        text = std::string{'\0', static_cast<char>(kOriginUnknown)} + "unknown";
    } else {
        IdentifyFirmware({}, static_cast<uint16_t>(bytes[0] << 8 | bytes[1]), text, language,
                         clock24, type);
    }
    s.deviceVersion = text;
    s.deviceIdentText = text;
    s.reportedType = type;
    s.doubleTimeBudget = clock24 != 0;
}

namespace {

// Clears what an earlier identification left in the session record.
void ForgetDeviceIdentity(SessionRecord& s) {
    s.doubleTimeBudget = false;
    s.reportedType = 0;
    s.deviceVersion.clear();
    s.deviceIdentText.clear();
    s.deviceBlock.clear();
}

// Key load: 7 random bytes and an eighth that makes the sum 57 (kind 29) or 183, sent as they are
// and then complemented. False when the link aborted.
bool LoadKey(Context& ctx, const ChipRow& row) {
    uint8_t key[8];
    ctx.p.random.secureBytes(key, 7);
    uint8_t sum = 0;
    for (int i = 0; i < 7; ++i) sum = static_cast<uint8_t>(sum + key[i]);
    const uint8_t target = row.kind == 29 ? 57 : 183;
    key[7] = static_cast<uint8_t>(target - sum);
    Bytes load{'('};
    Bytes complement{'T'};
    for (uint8_t k : key) {
        load.push_back(k);
        complement.push_back(static_cast<uint8_t>(~k));
    }
    SendChecked(ctx, load);
    if (ctx.link.aborted) return false;
    SendChecked(ctx, complement);
    return !ctx.link.aborted;
}

// Reads the identification block (kept in the session record) and decodes its text and type.
// False when the bounded repetition gave up.
bool ReadBlockIdentity(Context& ctx, bool smallKind, std::string& text, uint16_t& type) {
    Bytes block;
    if (!RepeatBounded(ctx, [&] { return ReadIdentificationBlock(ctx, smallKind, block); }))
        return false;
    ctx.session.deviceBlock = block;
    uint8_t language = kNoLanguage;
    ParseSignature(block, text, type, language);
    return true;
}

// Chip ID: H, L and their complements. Accepted when a complement holds or on time-out.
// False when the bounded repetition gave up.
bool ReadChipIdentity(Context& ctx) {
    uint8_t id[4] = {0, 0, 0, 0};
    size_t got = 0;
    const bool ok = RepeatBounded(ctx, [&] {
        SendTimeBudget(ctx, 5);
        if (ctx.link.aborted) return false;
        SendFrame(ctx, {0x4C, 0x80, 0xFF});
        got = 0;
        for (; got < 4; ++got) {
            ctx.link.countdown = 1200;
            if (!WaitByte(ctx, id[got])) break;
        }
        if (ctx.link.aborted) return false;
        if (got < 4) return true;
        return id[2] == static_cast<uint8_t>(~id[0]) || id[3] == static_cast<uint8_t>(~id[1]);
    });
    if (!ok) return false;
    ApplyChipId(ctx, id, got);
    return true;
}

// A module that reports its own type speaks for the device: the type is the module's, and an
// identity not taken from a block becomes the module's type with an unknown version. A device of
// the expected type that reports itself as its sibling counts as the expected type.
void SettleReportedType(SessionRecord& s) {
    if (s.moduleType != 0) {
        s.doubleTimeBudget = false;
        s.reportedType = s.moduleType;
        if (IdentOrigin(s.deviceVersion) != kOriginBlock) {
            s.deviceVersion = std::string{static_cast<char>(s.moduleType & 0xFF),
                                          static_cast<char>(kOriginBlock)} +
                              kUnknownVersion;
            s.deviceIdentText = s.deviceVersion;
        }
    }
    if (s.reportedType == kReportsAsSibling.reported && s.deviceType == kReportsAsSibling.meant)
        s.reportedType = kReportsAsSibling.meant;
}

// The double time budget: a device type read from a block may double it, a file type read from a
// block cancels the doubling.
void SettleTimeBudget(Context& ctx) {
    SessionRecord& s = ctx.session;
    if (IdentOrigin(s.deviceVersion) == kOriginBlock &&
        kDoubleBudgetDeviceTypes.has(s.reportedType))
        s.doubleTimeBudget = true;
    if (IdentOrigin(ctx.loader.identText) == kOriginBlock &&
        kSingleBudgetFileTypes.has(ctx.loader.fileType))
        s.doubleTimeBudget = false;
}

}  // namespace

bool ReadDeviceIdentity(Context& ctx) {
    SessionRecord& s = ctx.session;
    const ChipRow* row = CurrentChip(ctx);
    if (!row) return false;
    const bool small = IsSmallKind(*row);
    ForgetDeviceIdentity(s);
    if (small && VersionAtLeast(s.moduleVersion, "103") && !LoadKey(ctx, *row)) return false;

    Panel(ctx).add("Program version in hardware");

    std::string text;
    uint16_t type = 0;
    const bool readsBlock = !small || VersionAtLeast(s.moduleVersion, "106");
    if (readsBlock && !ReadBlockIdentity(ctx, small, text, type)) return false;
    if (IdentOrigin(text) == kOriginBlock) {
        s.deviceVersion = text;
        s.deviceIdentText = text;
        s.reportedType = type;
    } else if (!ReadChipIdentity(ctx)) {
        return false;
    }

    SettleReportedType(s);
    SettleTimeBudget(ctx);
    return true;
}

bool CheckGroupAOptions(Context& ctx) {
    const ChipRow* row = CurrentChip(ctx);
    if (!row || row->group != ReadyGroup::A) return true;
    SendChecked(ctx, {0x38, 0x56});
    if (ctx.link.aborted) return false;
    SendChecked(ctx, {0x36, 0xAE});
    if (ctx.link.aborted) return false;
    Panel(ctx).add("Option registers");
    Bytes r;
    for (int t = 0; t < 3; ++t) {
        SendFrame(ctx, {'5'});
        r = CollectReply(ctx, 3, 1200);
        if (ctx.link.aborted) return false;
        if (r.size() == 3 && r[0] == 5 && (r[1] == 0xAE || r[1] == 0xA6) && r[2] == 0x82) {
            ShowResult(ctx, "ok");
            return true;
        }
    }
    r.resize(3, 0);
    ShowError(ctx, "(0x" + Hex2(r[0]) + ", 0x" + Hex2(r[1]) + ", 0x" + Hex2(r[2]) + ")  ?");
    ctx.link.countdown = 0;
    return false;
}

// ---- Programming pass ----

bool EraseAndBlankCheck(Context& ctx) {
    SessionRecord& s = ctx.session;
    const ChipRow* row = CurrentChip(ctx);
    if (!row) return false;
    Panel(ctx).add("Erasing");

    const UnlockKeys keys = UnlockFor(s.deviceType, *row);
    if (!keys.empty()) {
        SendChecked(ctx, keys.first.toBytes());
        if (ctx.link.aborted) return false;
        SendChecked(ctx, keys.second.toBytes());
        if (ctx.link.aborted) return false;
        if (keys.keyPair) s.unlockedByKeyPair = true;
    }
    if (kControlCommandTypes.has(s.deviceType)) {
        SendChecked(ctx, {0x1D, 0x12});
        if (ctx.link.aborted) return false;
        WaitMs(ctx, 175);
    }
    for (int e = 0; e < row->eraseCount; ++e) {
        SendTimeBudget(ctx, 16000);
        if (ctx.link.aborted) return false;
        Bytes erase{static_cast<uint8_t>(VersionAtLeast(s.moduleVersion, "500") ? 0x8B : 0x6B)};
        if (row->eraseSuffix) erase.push_back(row->eraseSuffix);
        SendChecked(ctx, erase, true);
        if (ctx.link.aborted) return false;
    }
    ShowResult(ctx, "ok");

    Panel(ctx).add("Blank checking");
    SendTimeBudget(ctx, 5);
    if (ctx.link.aborted) return false;
    constexpr int kFull = 8192;
    int position = 0;
    Panel(ctx).progress(0, kFull, 1);
    SendFrame(ctx, {0x95});
    // The gap between two signs of the device is at most 2200 ms. Other bytes are noise and do
    // not count as a sign, and signs beyond twice a full bar are not a blank check either: a line
    // that keeps delivering bytes ends the check like a silent one.
    ctx.link.countdown = 2200;
    for (;;) {
        uint8_t b;
        if (!WaitByte(ctx, b) || position > 2 * kFull) {
            if (ctx.link.aborted) return false;
            DrainLink(ctx);
            ShowError(ctx, "ERROR");
            return false;
        }
        if (b == '.') {
            position += row->blankStep;
            Panel(ctx).progress(position, kFull, 1);
            ctx.link.countdown = 2200;
        } else if (b == '+') {
            ShowResult(ctx, "ok");
            return true;
        } else if (b == '-') {
            DrainLink(ctx);
            ShowError(ctx, "ERROR");
            return false;
        }
    }
}

Bytes BlockCommand(const Context& ctx, const ChipRow& row, uint32_t block) {
    const auto& image = ctx.loader.workImage;
    const size_t at = static_cast<size_t>(block) * kBlockSize;
    if (at + kBlockSize > image.size()) return {};
    const auto begin = image.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = begin + static_cast<std::ptrdiff_t>(kBlockSize);
    const bool erased = std::all_of(begin, end, [](uint8_t b) { return b == 0xFF; });
    if (erased && !row.writesErasedBlocks &&
        !kWriteErasedBlocksTypes.has(ctx.session.deviceType))
        return {};
    Bytes cmd{static_cast<uint8_t>(VersionAtLeast(ctx.session.moduleVersion, "500") ? 0x83 : 0x23)};
    const Bytes addr = AddressBytes(row, block);
    cmd.insert(cmd.end(), addr.begin(), addr.end());
    cmd.insert(cmd.end(), begin, end);
    return cmd;
}

bool WriteImage(Context& ctx) {
    const ChipRow* row = CurrentChip(ctx);
    if (!row) return false;
    const uint16_t type = ctx.session.deviceType;
    Panel(ctx).add(kComputeVerifyTypes.has(type) ? "Writing to memory" : "Programming");
    SendTimeBudget(ctx, 65);
    if (ctx.link.aborted) return false;
    const int last = row->blocks - 1;
    for (uint32_t block = row->firstBlock; block < row->blocks; ++block) {
        const Bytes cmd = BlockCommand(ctx, *row, block);
        if (!cmd.empty() && !SendChecked(ctx, cmd)) return false;
        Panel(ctx).progress(static_cast<int>(block), last, 1);
    }
    if (kControlCommandTypes.has(type)) {
        SendChecked(ctx, {0x1D, 0x00});
        if (ctx.link.aborted) return false;
        WaitMs(ctx, 800);
    }
    ShowResult(ctx, "ok");
    return !ctx.link.aborted;
}

bool VerifyImage(Context& ctx) {
    if (kSkipVerifyTypes.has(ctx.session.deviceType)) return true;
    if (Compare_uP(ctx, "Verifying", true)) {
        ShowResult(ctx, "ok");
        return true;
    }
    ShowError(ctx, "ERROR");
    return false;
}

void SendFinishingCommands(Context& ctx) {
    const ChipRow* row = CurrentChip(ctx);
    if (!row || row->finishing.empty()) return;
    if (SendChecked(ctx, row->finishing.toBytes())) ShowResult(ctx, "ok");
}

PassResult ProgramPass(Context& ctx) {
    auto ended = [&ctx] { return ctx.link.aborted ? PassResult::Aborted : PassResult::Failed; };
    if (!CurrentChip(ctx)) return PassResult::Failed;
    if (!kNoEraseTypes.has(ctx.session.deviceType) && !EraseAndBlankCheck(ctx))
        return ended();
    if (!WriteImage(ctx)) return ended();
    if (!VerifyImage(ctx)) return ended();
    SendFinishingCommands(ctx);
    if (ctx.link.aborted) return PassResult::Aborted;
    return PassResult::Programmed;
}

void RunCommand(Context& ctx) {
    // The device leaves ISP mode: nothing left to keep alive.
    ctx.link.idleTicks = 0;
    if (kPlainRunCommandTypes.has(ctx.session.deviceType)) {
        SendFrame(ctx, {0xF4});
        DiscardFor(ctx, 250);
        return;
    }
    SendChecked(ctx, {0xF4});
}

void RunCommandOnce(Context& ctx) {
    if (kPlainRunCommandTypes.has(ctx.session.deviceType)) {
        RunCommand(ctx);
        return;
    }
    ctx.link.idleTicks = 0;
    // The answer to the command the stop cut short may still be on its way: it is no answer to
    // this one.
    DrainLink(ctx);
    SendOnce(ctx, {0xF4});
}

}  // namespace isp
