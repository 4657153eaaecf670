/*
 * Checks the device's option or lock registers and, when repair is asked, rewrites them.
 * CheckOptionRegisters picks the layout from the loaded package length and hands it to
 * OptionCheck, whose Run dispatches on the layout's family. Each procedure reads the registers
 * with up to three tries and compares them with the work image or the layout's expected bytes. It
 * returns 1 for ok, 2 for failed or stopped, 3 when programming must restart, or 4 after
 * power-cycle mode was set.
 */
#include "engine/options/option_registers.h"

#include <algorithm>

#include "components/status_panel.h"
#include "devices/signature.h"
#include "engine/isp_module/module_commands.h"
#include "families/option_layouts.h"
#include "link/link.h"

namespace isp {
namespace {

namespace cmd = option_commands;

// This is the first byte of the option reply. On Paired layouts 0xAA means unprotected; on Plain
// layouts 0xAA means protected.
constexpr uint8_t kUnprotectedMark = 0xAA;

template <size_t N>
Bytes ToBytes(const std::array<uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

// Holds the session, the layout and the repair flag for one check. errorShown_ keeps a later Ok
// from overwriting an ERROR result already shown.
class OptionCheck {
public:
    OptionCheck(LinkContext& ctx, const OptionLayout& layout, bool repair)
        : ctx_(ctx), layout_(layout), repair_(repair) {}

    // Paired and Plain share OptionArea, which tells them apart through Paired(). None gives 0.
    uint8_t Run() {
        Line("Option registers");
        switch (layout_.family) {
            case OptionFamily::Paired:
            case OptionFamily::Plain: return OptionArea();
            case OptionFamily::LockBytes: return LockBytes();
            case OptionFamily::SixLock: return SixLocks();
            case OptionFamily::OptionKey: return OptionKey();
            case OptionFamily::None: break;
        }
        return 0;
    }

private:
    void Line(const std::string& text) { ctx_.ui().status().add(text); }
    void Result(const std::string& text, uint8_t attr = kAttrResult) {
        ctx_.ui().status().status(text, 0, attr);
    }
    // Every step tests only the link's Aborted flag after each send or read, and turns it into
    // result 2.
    bool Stopped() const { return ctx_.link.aborted; }
    bool Paired() const { return layout_.family == OptionFamily::Paired; }
    // Checked command (waits for "+"), then the abort test.
    bool Checked(const Bytes& command) {
        SendChecked(ctx_, command);
        return !Stopped();
    }
    // Plain send and a reply of `want` bytes within 1200 ms. A repeated question first drops what
    // is left of the answer before (a byte of noise ahead of it pushes its tail past the count).
    Bytes Ask(uint8_t command, size_t want, int attempt = 0) {
        if (attempt > 0) {
            DiscardFor(ctx_, 100);
            if (Stopped()) return {};
        }
        SendFrame(ctx_, {command});
        if (Stopped()) return {};
        return CollectReply(ctx_, want, 1200);
    }
    // Always returns 1. The "ok" result is skipped once ERROR was shown, so the error stays on the
    // status line.
    uint8_t Ok() {
        if (!errorShown_) Result("ok");
        return 1;
    }
    // Byte k of the work image's option area, placed by the package length. A place past the
    // image's end reads as 0xFF.
    uint8_t OptionByte(size_t k) const {
        const uint32_t at = OptionOffset(layout_.packageLength) + static_cast<uint32_t>(k);
        const auto& image = ctx_.loader.workImage;
        return at < image.size() ? image[at] : 0xFF;
    }

    // The option read with its check: the last two bytes are the identification checksum over
    // the others. Empty after 3 invalid replies (or a stop).
    Bytes ReadOptionArea() {
        const size_t length = OptionReplyLength(layout_.family);
        for (int t = 0; t < 3; ++t) {
            Bytes r = Ask(cmd::kRead, length, t);
            if (Stopped()) return {};
            if (r.size() != length) continue;
            IdentChecksum sum;
            sum.fold(std::span<const uint8_t>(r.data(), length - 2));
            if (r[length - 2] == sum.h && r[length - 1] == sum.l) return r;
        }
        return {};
    }

    // Paired replies carry each byte and then its complement after the protection byte. For k = 2
    // that means r[5] and r[6], and only checkedBytes pairs are compared. Plain compares
    // kOptionBytes bytes starting at r[1].
    bool AreaMatches(const Bytes& r) const {
        if (Paired()) {
            for (size_t k = 0; k < layout_.checkedBytes; ++k) {
                const uint8_t value = r[1 + 2 * k], complement = r[2 + 2 * k];
                if (value != static_cast<uint8_t>(~complement) || value != OptionByte(k)) return false;
            }
            return true;
        }
        for (size_t k = 0; k < kOptionBytes; ++k)
            if (r[1 + k] != OptionByte(k)) return false;
        return true;
    }

    uint8_t OptionArea() {
        // With repair, two preparation commands go first; a stop on either gives 2.
        if (repair_) {
            const bool paired = Paired();
            if (!Checked(ToBytes(paired ? cmd::kPreparePairedA : cmd::kPreparePlainA))) return 2;
            if (!Checked(ToBytes(paired ? cmd::kPreparePairedB : cmd::kPreparePlainB))) return 2;
        }
        // lifted records that protection was lifted during this check. cycles counts lifts and
        // writes together and is bounded by kOptionWriteCycles.
        bool lifted = false;
        int cycles = 0;
        for (;;) {
            const Bytes r = ReadOptionArea();
            if (r.empty()) return 2;
            const bool protectedNow = Paired() ? r[0] != kUnprotectedMark : r[0] == kUnprotectedMark;
            if (protectedNow) {
                // Without repair, a protected device fails. With repair, the lift command is sent,
                // followed by 0xAA on Paired layouts, and the loop reads the area again.
                if (!repair_ || ++cycles > kOptionWriteCycles) return 2;
                Bytes lift{cmd::kLift};
                if (Paired()) lift.push_back(kUnprotectedMark);
                if (!Checked(lift)) return 2;
                lifted = true;
                Result("protected");
                Line("");
                continue;
            }
            if (AreaMatches(r)) return Ok();
            if (!repair_) return 2;
            if (!lifted) {
                // Differing bytes on a device that was not protected: reported, not rewritten.
                errorShown_ = true;
                Result("ERROR", kAttrError);
                return Ok();
            }
            if (++cycles > kOptionWriteCycles) return 2;
            // The protection byte read before the write is kept for the restart test below.
            const uint8_t protection = r[0];
            Bytes write{cmd::kWrite};
            // All kOptionBytes bytes are written, each followed by its complement on Paired
            // layouts. The loop then rereads the area to verify it.
            for (size_t k = 0; k < kOptionBytes; ++k) {
                write.push_back(OptionByte(k));
                if (Paired()) write.push_back(static_cast<uint8_t>(~OptionByte(k)));
            }
            if (!Checked(write)) return 2;
            Result("written");
            Line("");
            // When the protection byte read before the write is larger than the image's byte 0
            // (say 0x5A read against 0x00), the result is 3. Unattended runs get a status line;
            // otherwise a message box is shown.
            if (protection > OptionByte(0)) {
                const std::string text = "Programming must restart in order to unprotect device.";
                if (ctx_.session.unattended) Line(text);
                else ctx_.ui().message(MsgKind::Information, text);
                return 3;
            }
        }
    }

    // The module version is compared as text with "200". The new read returns 3 lock bytes; the
    // old one returns 2.
    uint8_t LockBytes() {
        const bool newModule = ctx_.session.moduleVersion >= std::string("200");
        Bytes locks;
        for (int t = 0; t < 3 && locks.empty(); ++t) {
            const size_t want = newModule ? 3 : 2;
            Bytes r = Ask(newModule ? cmd::kReadLocksNew : cmd::kReadLocksOld, want, t);
            if (Stopped()) return 2;
            if (r.size() != want) continue;
            // The older module leaves out the middle byte, which is always 0xF8.
            if (!newModule) r.insert(r.begin() + 1, 0xF8);
            locks = r;
        }
        if (locks.empty()) return 2;
        // The three lock bytes are compared with the layout's first three expected bytes.
        if (std::equal(locks.begin(), locks.end(), layout_.expected.begin())) return Ok();
        if (!repair_) return 2;
        // The two unlock commands are sent at most once per session; unlockedByKeyPair skips them
        // on later checks.
        if (!ctx_.session.unlockedByKeyPair) {
            if (!Checked({0xCC, 0x23, 0x01, 0x67, 0x45})) return 2;
            if (!Checked({0xCC, 0xAB, 0x89, 0xEF, 0xCD})) return 2;
            ctx_.session.unlockedByKeyPair = true;
        }
        const auto& writes = newModule ? cmd::kWriteLockNew : cmd::kWriteLockOld;
        // Only lock bytes that differ get a write, and index i picks the write command for byte i.
        // The result is not read back.
        for (size_t i = 0; i < 3; ++i)
            if (locks[i] != layout_.expected[i] && !Checked({writes[i]}))
                return 2;
        Result("protected");
        Line("");
        return Ok();
    }

    // Any mismatch, in repair, sends the write as a plain frame with no wait for "+". It then sets
    // power-cycle mode and returns 4 after showing "Restarting".
    uint8_t SixLocks() {
        Bytes locks;
        for (int t = 0; t < 3 && locks.empty(); ++t) {
            Bytes r = Ask(cmd::kReadSixLocks, 6, t);
            if (Stopped()) return 2;
            if (r.size() == 6) locks = r;
        }
        if (locks.empty()) return 2;
        if (std::equal(locks.begin(), locks.end(), layout_.expected.begin())) return Ok();
        if (!repair_) return 2;
        SendFrame(ctx_, ToBytes(cmd::kWriteSixLocks));
        if (Stopped()) return 2;
        Result("protected");
        Line("Restarting");
        ctx_.session.powerCycleMode = true;
        return 4;
    }

    // Asks for one protection byte, where "+" is ok. Otherwise, in repair, the option key is sent
    // and the question repeats. With kOptionWriteCycles at 2, the key goes out twice and the third
    // non-"+" answer gives 2.
    uint8_t OptionKey() {
        for (int cycles = 0;; ++cycles) {
            Bytes r;
            for (int t = 0; t < 3 && r.empty(); ++t) {
                r = Ask(cmd::kAskProtection, 1, t);
                if (Stopped()) return 2;
            }
            if (r.empty()) return 2;
            if (r[0] == '+') return Ok();
            if (!repair_ || cycles >= kOptionWriteCycles) return 2;
            if (!Checked(ToBytes(cmd::kOptionKey))) return 2;
            Result("protected");
            Line("");
        }
    }

    LinkContext& ctx_;
    const OptionLayout& layout_;
    bool repair_;
    bool errorShown_ = false;
};

}  // namespace

// With no layout for the package length, or a None layout, the result is 0 and no status line is
// written.
uint8_t CheckOptionRegisters(LinkContext& ctx, bool repair) {
    const OptionLayout* layout = OptionLayoutFor(ctx.loader.packageLength);
    if (layout == nullptr || layout->family == OptionFamily::None) return 0;
    return OptionCheck(ctx, *layout, repair).Run();
}

}  // namespace isp
