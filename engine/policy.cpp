// Version and type policy. The type check with its cross-grades, the region floors, the region
// text and the older-version rule stay in this one file because they are one decision over the
// same two version records, the device's and the file's, and read them with the same helpers
// (record kind, version text, the character cuts below). The serial number, which reads neither,
// is in serial_number.cpp.
#include "engine/policy.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "components/status_panel.h"
#include "families/policy_rows.h"
#include "families/type_sets.h"
#include "engine/isp_module/ask.h"
#include "engine/entry/entry.h"
#include "engine/status_lines.h"
#include "engine/ispmod.h"
#include "families/session_traits.h"
#include "firmware/catalogue.h"
#include "firmware/loader.h"
#include "link/link.h"

namespace isp {

namespace {

// Characters first..first+count-1 (counted from 1), cut at the end of the text.
std::string Chars(std::string_view text, size_t first, size_t count) {
    // Positions count from 1, so a first of 0 or past the end gives an empty text, and substr cuts
    // the count at the end: Chars("XY1.23", 3, 4) is "1.23", while Chars("XY1", 3, 4) is just "1".
    if (first == 0 || first > text.size()) return {};
    return std::string(text.substr(first - 1, count));
}

// The four-character version ("d.dd") of a record.
std::string FourCharVersion(std::string_view record) { return Chars(record, 3, 4); }

// True when the record has no third character, or when its version starts with '?', as the
// unknown-version text does.
bool ReadsUnknown(std::string_view record) {
    const std::string v = FourCharVersion(record);
    return v.empty() || v[0] == '?';
}

// The kind-3 text used by the older-version rule: 19 characters from the third; a text without
// a build number ("d.dd yyyy-mm-dd") is read as build 000.
std::string ComparableKind3(std::string_view record) {
    // Worked example: "XY1.23 yyyy-mm-dd" gives t = "1.23 yyyy-mm-dd", whose fifth character is a
    // blank. It becomes "1.23.000 yyyy-mm-dd", the same 19-character shape as "1.23.bbb
    // yyyy-mm-dd", so a plain text comparison orders version, then build, then date.
    std::string t = Chars(record, 3, 19);
    if (t.size() >= 5 && t[4] == ' ') {
        t = t.substr(0, 15);
        t.insert(4, ".000");
    }
    return t;
}

// The clock variant that a known-build record carries ("... 24MHz" or "... 12MHz").
bool Variant24(std::string_view record) { return record.find("12MHz") == std::string_view::npos; }

std::string TypeNameForMessage(uint16_t type) {
    const DeviceTypeNameResult r = DeviceTypeNameOf(type);
    if (r.name == kUnknownTypeName) return "??? (" + std::to_string(type) + ")";
    return r.full();
}

std::string Hex2(uint32_t v) {
    char buf[3];
    // Only the low byte is printed; the three-byte buffer holds two hex digits and the terminator.
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(v & 0xFF));
    return buf;
}

// Collects characters for up to ms; a "$" starts the collection anew. True when done(text) held.
template <class Done>
bool CollectDollarReply(Context& ctx, uint32_t ms, Done done) {
    std::string text;
    // The countdown is set once here and is not renewed per character in this loop.
    ctx.link.countdown = ms;
    uint8_t b = 0;
    while (WaitByte(ctx, b)) {
        // A '$' clears what came before and is then kept, so the text starts with '$'. Characters
        // past 255 are dropped, but done is still asked after each byte.
        if (b == '$') text.clear();
        if (text.size() < 255) text.push_back(static_cast<char>(b));
        if (done(text)) return true;
    }
    return false;
}

}  // namespace

uint8_t RecordKind(std::string_view record) {
    // The second byte is returned as a number, so kind 2 or 3 means the byte values 2 or 3, not
    // the digits.
    return record.size() > 1 ? static_cast<uint8_t>(record[1]) : 0;
}

std::string VersionText(std::string_view record) {
    return record.size() > 2 ? std::string(record.substr(2)) : std::string();
}

void ShowVersions(Context& ctx, bool hardwareLineShown) {
    std::string device = VersionText(ctx.session.deviceVersion);
    std::string file = VersionText(ctx.session.fileVersion);
    // Both texts are padded with blanks to the longer one's length, so the two result columns end
    // together: "1.23" next to "1.23.004 ..." gets trailing blanks.
    const size_t width = std::max(device.size(), file.size());
    device.resize(width, ' ');
    file.resize(width, ' ');
    if (!hardwareLineShown) Line(ctx, "Program version in hardware");
    Result(ctx, device);
    Line(ctx, "Program version in file");
    Result(ctx, file);
}

const char* DowngradeFloorOf(uint16_t type) {
    // Type 0 has no floor. Otherwise the first row whose type set holds the type gives the floor.
    if (type == 0) return nullptr;
    for (const FloorRow& r : FloorRows())
        if (r.types.has(type)) return r.floor.data();
    return nullptr;
}

bool FloorRefuses(uint16_t type, std::string_view fileRecord) {
    const char* floor = DowngradeFloorOf(type);
    if (floor == nullptr) return false;
    // "d.dd" has a fixed width, so a text comparison orders versions: "1.05" < "1.10". A kind-2
    // file is refused whatever its version.
    return FourCharVersion(fileRecord) < std::string(floor) || RecordKind(fileRecord) != 3;
}

bool CheckDowngradeFloor(Context& ctx) {
    // The floor only applies once the device reported a region.
    if (ctx.session.regionText.empty()) return true;
    const uint16_t type = ctx.session.deviceType;
    if (!FloorRefuses(type, ctx.session.fileVersion)) return true;
    Line(ctx, "");
    Line(ctx, "");
    ColouredLine(ctx,
                 std::string("Firmware for this device can not be downgraded below version ") +
                     DowngradeFloorOf(type),
                 kAttrError);
    return false;
}

namespace {

const CrossGrade* CrossGradeOf(uint16_t device, uint16_t file) {
    // Linear search; the first row with this device and file pair wins.
    for (const CrossGrade& c : CrossGrades())
        if (c.device == device && c.file == file) return &c;
    return nullptr;
}

// The identity field of the image gets a fresh value for this device.
void FreshIdentity(Context& ctx) {
    std::vector<uint8_t>& image = ctx.loader.workImage;
    const SessionRecord& s = ctx.session;
    const uint32_t tick = ctx.loop().nowMs();
    // Identity bytes 0–1 are the low 16 bits of the clock tick, high byte first. Bytes 2–4 are
    // session random bytes 0, 7 and 2, and bytes 5–7 are fresh random values.
    image[kIdentityFieldOffset + 0] = static_cast<uint8_t>(tick >> 8);
    image[kIdentityFieldOffset + 1] = static_cast<uint8_t>(tick);
    image[kIdentityFieldOffset + 2] = s.sessionRandom[0];
    image[kIdentityFieldOffset + 3] = s.sessionRandom[7];
    image[kIdentityFieldOffset + 4] = s.sessionRandom[2];
    for (size_t i = 5; i < 8; ++i)
        image[kIdentityFieldOffset + i] = static_cast<uint8_t>(ctx.p.random.next());
}

// The reported type against the file's, for devices that report one: a different type passes only
// as a cross-grade pair. Applies what the pair or the type does to the image.
bool ReportedTypeMatches(Context& ctx, uint16_t reported, uint16_t fileType) {
    SessionRecord& s = ctx.session;
    // A cross-grade pair is only looked up when the types differ; equal types need none.
    const CrossGrade* cross = reported != fileType ? CrossGradeOf(reported, fileType) : nullptr;
    if (reported != fileType && cross == nullptr) return false;
    if (cross != nullptr && cross->identity == CrossGradeIdentity::Fresh) FreshIdentity(ctx);
    // With equal types and a full 64-byte device block, block bytes 56–63 overwrite the image's
    // 8-byte identity field.
    if (reported == fileType && kDeviceIdentityTypes.has(fileType) && s.deviceBlock.size() == 64) {
        // The device keeps its own identity.
        std::copy(s.deviceBlock.begin() + 56, s.deviceBlock.end(),
                  ctx.loader.workImage.begin() + kIdentityFieldOffset);
    }
    if (cross != nullptr && !cross->note.empty()) Line(ctx, std::string(cross->note));
    return true;
}

// The rules that the version records of some types carry.
bool RecordRulesConflict(const SessionRecord& s, uint16_t reported, uint16_t fileType) {
    const uint8_t devKind = RecordKind(s.deviceVersion);
    const uint8_t fileKind = RecordKind(s.fileVersion);
    // Compares the first character of the version texts, the hardware letter.
    const bool sameLetter = Chars(s.deviceVersion, 3, 1) == Chars(s.fileVersion, 3, 1);
    // Two kind-2 records with different clock variants conflict: one ends in "12MHz", the other
    // does not.
    if (devKind == 2 && fileKind == 2 && Variant24(s.deviceVersion) != Variant24(s.fileVersion))
        return true;
    if (devKind == 2 && kHardwareLetterTypes.has(fileType) && !sameLetter) return true;
    if (fileKind == 2 && kHardwareLetterTypes.has(reported) && !sameLetter) return true;
    // A kind-2 record conflicts when the other side's type never takes two-part records.
    if ((devKind == 2 && kNoTwoPartRecordTypes.has(fileType)) ||
        (fileKind == 2 && kNoTwoPartRecordTypes.has(reported)))
        return true;
    // The old network module needs a file whose first 15 version characters reach the floor,
    // compared as text.
    return reported == kOldModuleFloor.type && s.oldNetworkModule &&
           Chars(s.fileVersion, 3, 15) < kOldModuleFloor.floor;
}

void ShowConflict(Context& ctx, uint16_t reported, uint16_t fileType) {
    Line(ctx, "Hardware");
    Result(ctx, TypeNameForMessage(reported));
    Line(ctx, "Firmware for");
    Result(ctx, TypeNameForMessage(fileType));
    Line(ctx, "");
    ColouredLine(ctx, "Versions conflict !!!", kAttrError);
}

void ShowIdentity(Context& ctx) {
    // Shows the image's identity field as eight hex pairs joined by '-', e.g. "0A-1B-…".
    Line(ctx, "SN");
    std::string sn;
    for (size_t i = 0; i < 8; ++i) {
        if (i) sn += "-";
        sn += Hex2(ctx.loader.workImage[kIdentityFieldOffset + i]);
    }
    Result(ctx, sn);
}

}  // namespace

bool TypeCheckPasses(Context& ctx) {
    const SessionRecord& s = ctx.session;
    const uint16_t reported = s.reportedType;
    const uint16_t fileType = ctx.loader.fileType;
    const uint8_t devKind = RecordKind(s.deviceVersion);

    // Starts as a mismatch for the listed types when no module reported a type.
    bool mismatch = kTypeCheckTypes.has(s.deviceType) && s.moduleType == 0;
    // When both types are known, the reported-type comparison replaces that start value and can
    // clear it. It also patches the image for a pair or a device-kept identity.
    if ((mismatch || devKind == 2 || devKind == 3) && reported != 0 && fileType != 0)
        mismatch = !ReportedTypeMatches(ctx, reported, fileType);
    // The record rules are always evaluated and can only add a mismatch.
    mismatch = RecordRulesConflict(s, reported, fileType) || mismatch;

    // Override mode lets a mismatch through; the identity line is then shown as for a match.
    if (mismatch && !ctx.loader.overrideMode) {
        ShowConflict(ctx, reported, fileType);
        return false;
    }
    if (kDeviceIdentityTypes.has(fileType)) ShowIdentity(ctx);
    return true;
}

bool FileIsOlder(std::string_view device, std::string_view file, std::string_view moduleVersion) {
    const uint8_t dk = RecordKind(device), fk = RecordKind(file);
    // Only kinds 2 and 3 are comparable; any other kind on either side never counts as older.
    if ((dk != 2 && dk != 3) || (fk != 2 && fk != 3)) return false;
    if (ReadsUnknown(device)) return false;  // an unknown device version is never newer
    if (dk == 2 && fk == 2) return FourCharVersion(device) > FourCharVersion(file);
    if (dk == 3 && fk == 3) return ComparableKind3(device) > ComparableKind3(file);
    // A kind-3 device with a kind-2 file always counts as older.
    if (dk == 3 && fk == 2) return true;
    // Kind-2 device, kind-3 file: older only when the module version text is below "106" (e.g.
    // "103") and the device's "d.dd" is higher.
    return moduleVersion < std::string_view("106") && FourCharVersion(device) > FourCharVersion(file);
}

bool OlderVersionStep(Context& ctx, bool severalDevices, bool& older) {
    SessionRecord& s = ctx.session;
    older = false;
    // A preset restore with auto-exit skips the rule; older stays false.
    if (s.restoreDefaults && s.autoExit) return true;
    older = FileIsOlder(s.deviceVersion, s.fileVersion, s.moduleVersion);
    // Unattended runs still get `older` set but are never asked.
    if (!older || s.unattended) return true;
    const std::string question = "Firmware version in file is older than in device.\n\nContinue ?";
    if (severalDevices) return AskRemembered(ctx, question, AskKind::WarningAll, Question::OlderSeveral);
    if (s.secondPass && SessionTraitsOf(s.deviceType).quietSecondPass) return true;
    return AskRemembered(ctx, question, AskKind::Warning, Question::OlderOne);
}

bool DecisionQuestions(Context& ctx, bool severalDevices, bool fileOlder) {
    SessionRecord& s = ctx.session;
    if (s.unattended || s.moduleUpdateRun) return true;
    // The order decides which single question is asked: module update, then settings loss, then
    // the plain confirmation.
    if (s.moduleUpdatePending)
        return AskRemembered(ctx, "ISP module should be updated.  Continue ?", AskKind::Confirm,
                             Question::ModuleUpdate);
    if (kSettingsLossTypes.has(s.deviceType) && FourCharVersion(s.deviceVersion) == "1.00" &&
        FourCharVersion(s.fileVersion) != "1.00")
        return AskRemembered(ctx, "Updating firmware will result in settings loss.  Continue ?",
                             AskKind::Confirm, Question::SettingsLoss);
    // When the file is older, the older-version question has already been asked in attended runs,
    // so no second "Continue ?" follows.
    if (fileOlder) return true;
    if (severalDevices)
        return AskRemembered(ctx, "Continue ?", AskKind::ConfirmAll, Question::ContinueSeveral);
    if (s.secondPass && SessionTraitsOf(s.deviceType).quietSecondPass) return true;
    return AskRemembered(ctx, "Continue ?", AskKind::Confirm, Question::ContinueOne);
}

bool OffersRestore(uint16_t type, std::string_view fileRecord) {
    // Characters 5–6 are the two digits after the point: "XY1.09" gives "09", compared as text.
    return SessionTraitsOf(type).offersRestore && Chars(fileRecord, 5, 2) >= "09";
}

void RestoreDefaultsStep(Context& ctx) {
    SessionRecord& s = ctx.session;
    if (!OffersRestore(s.deviceType, s.fileVersion)) return;
    if (!s.unattended && !s.restoreDefaults) {
        ctx.ui().bringToFront();
        std::string code;
        // The code is four different lowercase letters, so the operator cannot confirm by chance.
        while (code.size() < 4) {
            const char c = static_cast<char>(ctx.p.random.range('a', 'z'));
            if (code.find(c) == std::string::npos) code.push_back(c);
        }
        const std::string prompt =
            "Restore default settings ?  If yes, enter the following text (4 chars): " + code + ".";
        for (;;) {
            auto answer = ctx.ui().inputBox("Restoring default settings", prompt, "");
            // A cancelled box leaves restoreDefaults unset; a wrong text asks again.
            if (!answer) break;
            if (*answer == code) {
                s.restoreDefaults = true;
                break;
            }
        }
    }
    if (!s.restoreDefaults) return;
    Line(ctx, "Restoring default settings");
    if (RestoreDefaultsExchange(ctx)) {
        Result(ctx, "ok");
    } else {
        Result(ctx, "ERROR", kAttrError);
    }
    WaitMs(ctx, 250);
    // The flag is cleared after each restore, so the next device is asked or preset again.
    s.restoreDefaults = false;
}

bool RestoreDefaultsExchange(Context& ctx) {
    static constexpr uint32_t kRates[3] = {19200, 9600, 4800};
    const std::string hello = "$029D\r\n", restore = "$0FFF009D\r\n";
    bool answered = false;
    // Up to 42 tries, cycling 19200, 9600 and 4800 baud, 14 tries at each rate. A port that cannot
    // be opened ends the tries at once.
    for (int attempt = 0; attempt < 42 && !answered && !ctx.link.aborted; ++attempt) {
        ctx.ui().status().progress(attempt, 41, 1);
        if (!ctx.rs.RSinit(DivisorOf(kRates[attempt % 3]), 'N')) break;
        ctx.rs.RSclear(100);
        LinkSend(ctx, Bytes(hello.begin(), hello.end()));
        // The greeting is only accepted as this exact reply.
        answered = CollectDollarReply(ctx, 1200, [](const std::string& t) { return t == "$8295\r\n"; });
    }
    bool ok = false;
    // The restore command is only sent after a greeting reply, at most 3 times, with 12 s each for
    // a reply that starts with "$8F" and ends in CR LF.
    for (int attempt = 0; answered && attempt < 3 && !ok && !ctx.link.aborted; ++attempt) {
        LinkSend(ctx, Bytes(restore.begin(), restore.end()));
        ok = CollectDollarReply(ctx, 12000, [](const std::string& t) {
            return t.size() >= 5 && t.compare(0, 3, "$8F") == 0 && t.compare(t.size() - 2, 2, "\r\n") == 0;
        });
    }
    // The port is released whatever the outcome.
    ctx.rs.RSdone();
    return ok;
}

ModuleUpdate PrepareModuleUpdate(Context& ctx) {
    SessionRecord& s = ctx.session;
    // A text comparison against "109": "106" needs the update. A module already updated in this
    // run is not updated again.
    if (s.deviceType != kIspModType || s.moduleUpdateRun || s.moduleVersion >= std::string("109"))
        return ModuleUpdate::NotNeeded;
    OpenFile(ctx, kIspModName, kIspModLength, 0);
    // OpenFile replaces the loaded file, so the device type and chip kind are checked again
    // afterwards; any change counts as a read error.
    if (ctx.session.deviceType != kIspModType || ctx.loader.chipKind == ChipKind::None) {
        Line(ctx, kFileReadError);
        Result(ctx, "ERROR", kAttrError);
        return ModuleUpdate::Failed;
    }
    // The module image's identification becomes the file version shown and used by the later
    // questions.
    s.fileVersion = ctx.loader.identText;
    ShowVersions(ctx, false);
    s.moduleUpdatePending = true;
    return ModuleUpdate::Prepared;
}

}  // namespace isp
