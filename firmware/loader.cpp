#include "firmware/loader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include "devices/signature.h"
#include "families/firmware_sets.h"
#include "firmware/catalogue.h"
#include "firmware/image_ident.h"
#include "firmware/package.h"
#include "firmware/program_file.h"
#include "platform/service_mode.h"

namespace isp {
namespace {

// Names of the GSM modules whose older builds support only the first modem generation.
constexpr std::string_view kDualModem = "SIM300/SIM900";
constexpr std::string_view kSecondModem = "/SIM900";
constexpr std::string_view kDualModemSince = "13 2012-03-01";

bool Has(const LoaderState& L, uint16_t t) { return L.setMember.test(t); }

bool AnyOf(const LoaderState& L, std::span<const uint16_t> types) {
    return std::any_of(types.begin(), types.end(), [&](uint16_t t) { return Has(L, t); });
}

// Expanders that make the file an expander set: 193..207 without 199.
bool AnyCountingExpander(const LoaderState& L) {
    bool any = false;
    kCountingExpanderTypes.forEach([&](DeviceTypeCode t) { any = any || Has(L, t); });
    return any;
}

const SetCaptionRow* SetCaptionOf(const LoaderState& L) {
    for (const SetCaptionRow& r : kSetCaptions) {
        bool any = false;
        r.members.forEach([&](DeviceTypeCode t) { any = any || Has(L, t); });
        if (any) return &r;
    }
    return nullptr;
}

bool NeedsSlot(uint16_t t) { return kSlotTypes.has(t); }

std::string AsciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string WithoutFirstCrLf(std::string s) {
    auto at = s.find("\r\n");
    if (at != std::string::npos) s.erase(at, 2);
    return s;
}

void Fail(FirmwareContext& ctx) {
    ctx.loader.programCursor = 0;
    SetFirmwareCaption(ctx, kFileReadError);
}

// Begins a real load of a package of length n, once its package, slot or resource was found:
// clears the type, the caption and the chip kind. The chip kind is set again only when the image
// has been loaded and checked, so a failed load never leaves a kind beside a damaged image.
// False when no kind accepts n.
bool BeginLoad(FirmwareContext& ctx, uint32_t n) {
    auto& L = ctx.loader;
    ctx.session.deviceType = 0;
    L.fileType = 0;
    SetFirmwareCaption(ctx, "");
    L.chipKind = ChipKind::None;
    L.packageLength = 0;
    if (!ChipKindForLength(n)) return false;
    L.packageLength = n;
    return true;
}

bool Unscramble(FirmwareContext& ctx, uint32_t n, const uint8_t* storedChecksum) {
    uint32_t s = UnscrambleInPlace(ctx.loader.workImage.data(), n - 4);
    return s == ReadLe32(storedChecksum);
}

bool LoadResource(FirmwareContext& ctx, const std::string& name, uint32_t n) {
    auto& L = ctx.loader;
    ctx.session.cardAddress = 255;
    L.loadedFileName.clear();
    std::string bytes;
    if (!ctx.p.resources.find(name, bytes)) {
        ctx.session.deviceType = 0;
        return false;
    }
    if (!BeginLoad(ctx, n) || bytes.size() < n) return false;
    std::copy_n(reinterpret_cast<const uint8_t*>(bytes.data()), n - 4, L.workImage.begin());
    return Unscramble(ctx, n, reinterpret_cast<const uint8_t*>(bytes.data()) + (n - 4));
}

bool LoadSlot(FirmwareContext& ctx, int index) {
    auto& L = ctx.loader;
    const ImageSlot& slot = L.slots[static_cast<size_t>(index)];
    if (!BeginLoad(ctx, slot.n) || slot.image.size() < slot.n - 4) return false;
    std::copy_n(slot.image.begin(), slot.n - 4, L.workImage.begin());
    return true;
}

enum class FileLoad { Loaded, NoPackage, Error };

// The most packages the loader numbers: the cursor is 16 bits wide and 0 means none.
constexpr size_t kMaxPackages = 0xFFFF;

// Walks the packages of the open program file once, from the end of its executable image.
void IndexPackages(FirmwareContext& ctx, ProgramFile& file) {
    PackageIndex& index = ctx.loader.packageIndex;
    index.path = ctx.p.programPath;
    index.end = ScanPackages(file, ExecutableImageEnd(file), PackageMarker(), kMaxPackages,
                             index.packages);
}

// Loads package ctx.loader.programCursor from the program file, at the place the last walk of
// that file found it; the file is walked first when it was not. `open` is the program file when
// the caller has it open already. A package that is no longer where the walk found it (the file
// changed on disk since) is an error.
FileLoad LoadFromProgramFile(FirmwareContext& ctx, ProgramFile* open) {
    auto& L = ctx.loader;
    ProgramFile own;
    ProgramFile* file = open;
    if (!file) {
        if (!own.open(ctx.p.programPath)) return FileLoad::Error;
        file = &own;
    }
    if (L.programCursor == 0) return FileLoad::NoPackage;
    const PackageIndex& index = L.packageIndex;
    if (index.path.empty() || index.path != ctx.p.programPath) IndexPackages(ctx, *file);
    if (L.programCursor > index.packages.size())
        return index.end == SearchResult::ReadError ? FileLoad::Error : FileLoad::NoPackage;
    const PackageLocation at = index.packages[L.programCursor - 1u];
    if (!PackageStillAt(*file, at, PackageMarker())) return FileLoad::Error;
    if (!BeginLoad(ctx, at.n)) return FileLoad::Error;
    const size_t len = at.n - 4;
    std::array<uint8_t, 4> sum{};
    if (file->read(at.data() + len, sum.data(), 4) != 4) return FileLoad::Error;
    UnscrambledPackage& kept = L.unscrambled;
    if (kept.path == ctx.p.programPath && kept.at == at && kept.checksum == sum && kept.image.size() == len) {
        std::copy(kept.image.begin(), kept.image.end(), L.workImage.begin());
        return FileLoad::Loaded;
    }
    if (file->read(at.data(), L.workImage.data(), len) != len) return FileLoad::Error;
    if (!Unscramble(ctx, at.n, sum.data())) return FileLoad::Error;
    // While the file is read at start-up the first package is kept; later, the one loaded last.
    if (L.readingDone || kept.path.empty()) {
        kept.path = ctx.p.programPath;
        kept.at = at;
        kept.checksum = sum;
        kept.image.assign(L.workImage.begin(), L.workImage.begin() + static_cast<std::ptrdiff_t>(len));
    }
    return FileLoad::Loaded;
}

// The remembered device choice; false when cancelled (always in unattended runs).
bool ChooseDevice(FirmwareContext& ctx) {
    if (ctx.quiet()) return false;
    ListChoice choice;
    choice.caption = "Choose device";
    choice.text = "Unknown program in file. Please choose device to continue.";
    choice.items = DeviceChoiceItems();
    choice.preselect = -1;
    auto picked = ctx.ui().chooseFromList(choice);
    // Only a code from the list is a choice; anything else counts as Cancel.
    if (!picked || !IsKnownDeviceType(*picked)) return false;
    ctx.session.deviceType = *picked;
    ctx.loader.lastChosenType = *picked;
    return true;
}

// Identifies the loaded image: chip kind, identification text, language, clock and version text,
// and the device and file type when the text comes from a block. Returns the text's origin.
uint8_t IdentifyLoadedImage(FirmwareContext& ctx) {
    auto& L = ctx.loader;
    const ChipKindRow* row = ChipKindForLength(L.packageLength);
    L.chipKind = row->kind;
    ImageIdentity id =
        IdentifyImage(std::span<const uint8_t>(L.workImage).first(row->imageLength()), *row);
    L.identText = std::move(id.text);
    L.languageCode = id.language;
    L.clock24 = id.clock24;
    const uint8_t origin = IdentOrigin(L.identText);
    if (origin == kOriginBlock) {
        ctx.session.deviceType = id.typeCode;
        L.fileType = id.typeCode;
    }
    L.versionText = ImageVersionText(L.identText);
    return origin;
}

// "OVERWRITE" as the first argument, in service mode: the device type is the one chosen last.
void ApplyOverwriteMode(FirmwareContext& ctx) {
    auto& L = ctx.loader;
    auto& S = ctx.session;
    L.overrideMode = false;
    if (!S.args.empty() && AsciiUpper(S.args[0]) == "OVERWRITE" && ServiceMode(ctx.settings)) {
        S.deviceType = L.lastChosenType;
        L.overrideMode = true;
    }
}

// The device's display name. A build of the dual-modem module older than kDualModemSince drives
// only the first modem, and its name says so.
std::string DeviceName(const LoaderState& L, std::string_view catalogueName, uint8_t origin) {
    std::string name(catalogueName);
    if (origin == kOriginBlock && name.find(kDualModem) != std::string::npos &&
        IdentTextBytes(L.identText, 4, 13) < kDualModemSince) {
        name.erase(name.find(kSecondModem), kSecondModem.size());
    }
    return name;
}

// Marks a firmware-set member's type as present. True when it was present already.
bool NoteSetMember(LoaderState& L, uint16_t fileType) {
    if (!IsFirmwareSetMember(fileType)) return false;
    const bool duplicate = Has(L, fileType);
    L.setMember.set(fileType);
    return duplicate;
}

// The firmware caption: the expander set's, the description of an image from a slot, the title
// of the set the image belongs to (which may freeze the caption), or the description.
void ShowLoadedCaption(FirmwareContext& ctx, const std::string& description,
                       const std::string& version) {
    auto& L = ctx.loader;
    if (AnyCountingExpander(L)) {
        ctx.ui().setInfoButtonVisible(true);
        SetFirmwareCaption(ctx, kExpanderSetCaption);
    } else if (L.loadedFromSlot) {
        SetFirmwareCaption(ctx, description);
    } else if (const SetCaptionRow* caption = SetCaptionOf(L)) {
        SetFirmwareCaption(ctx, std::string(caption->title) + version);
        caption->freezeWith.forEach([&](DeviceTypeCode t) { L.captionFrozen = L.captionFrozen || Has(L, t); });
    } else {
        SetFirmwareCaption(ctx, description);
    }
}

// Keeps the work image of a type that needs a slot in the next free slot. False (after the
// message, with the application to end) when no slot is free or the image does not fit.
bool KeepInSlot(FirmwareContext& ctx, uint16_t fileType) {
    auto& L = ctx.loader;
    const uint32_t len = L.packageLength - 4;
    if (L.slotCount >= kSlotCount || len > kSlotImageSize) {
        ShowMessage(ctx, MsgKind::Error, kNoSpaceText);
        ctx.session.endApplication = true;
        return false;
    }
    ImageSlot& slot = L.slots[static_cast<size_t>(L.slotCount++)];
    slot.type = fileType;
    slot.n = L.packageLength;
    slot.image.assign(L.workImage.begin(), L.workImage.begin() + len);
    return true;
}

// What the first reading of the program file keeps of each image: its slot when its type needs
// one, and its entry in the sorted program list. False (after the message, with the application
// to end) when no slot is left or a set member is defined twice.
bool RecordWhileReading(FirmwareContext& ctx, uint16_t fileType, const std::string& description,
                        std::string_view chipSuffix, bool duplicate) {
    auto& L = ctx.loader;
    if (NeedsSlot(fileType) && !KeepInSlot(ctx, fileType)) return false;
    std::string entry = WithoutFirstCrLf(description) + std::string(chipSuffix);
    L.programList.insert(std::upper_bound(L.programList.begin(), L.programList.end(), entry),
                         entry);
    if (duplicate) {
        ShowMessage(ctx, MsgKind::Error, kDoublyDefinedText);
        ctx.session.endApplication = true;
        return false;
    }
    return true;
}

// Everything after a successful load: type decision, description, sets, lists.
void FinishLoad(FirmwareContext& ctx, bool byEmptyName) {
    auto& L = ctx.loader;
    auto& S = ctx.session;

    const uint8_t origin = IdentifyLoadedImage(ctx);
    const std::string version = L.versionText;
    ApplyOverwriteMode(ctx);
    if (S.deviceType == 0 && !ChooseDevice(ctx)) return;

    const auto named = DeviceTypeNameOf(S.deviceType);
    const std::string description = DeviceName(L, named.name, origin) + "\r\n" + version;
    const uint16_t ft = L.fileType;
    const bool duplicate = NoteSetMember(L, ft);
    ShowLoadedCaption(ctx, description, version);
    if (!L.readingDone && !RecordWhileReading(ctx, ft, description, named.suffix, duplicate))
        return;

    if (byEmptyName) L.loadedFileName = ctx.p.programPath;
}

}  // namespace

bool IsFirmwareSetMember(uint16_t t) { return kFirmwareSetMemberTypes.has(t); }

void SetFirmwareCaption(FirmwareContext& ctx, const std::string& text) {
    if (ctx.loader.captionFrozen) return;
    ctx.loader.caption = text;
    ctx.ui().setFirmwareCaption(text);
}

namespace {

// OpenFile with the program file open already (`open`) or not (nullptr).
void OpenFileIn(FirmwareContext& ctx, const std::string& resourceName, uint32_t resourceSize,
                uint16_t wantedType, ProgramFile* open) {
    auto& L = ctx.loader;
    auto& S = ctx.session;
    L.loadedFromSlot = false;

    if (!resourceName.empty()) {
        if (!LoadResource(ctx, resourceName, resourceSize)) return Fail(ctx);
        return FinishLoad(ctx, false);
    }

    if (L.readingDone && wantedType == 0) {
        for (uint16_t t : kSetPriority) {
            if (Has(L, t)) {
                wantedType = t;
                break;
            }
        }
    }
    int slot = -1;
    if (wantedType != 0) {
        for (int i = 0; i < L.slotCount; ++i)
            if (L.slots[static_cast<size_t>(i)].type == wantedType) slot = i;  // the last match wins
        if (slot < 0) {
            S.deviceType = 0;  // nothing of the wanted type: a session must not start
            return Fail(ctx);
        }
    }
    S.cardAddress = 255;
    if (slot >= 0) {
        if (!LoadSlot(ctx, slot)) return Fail(ctx);
        L.loadedFromSlot = true;
        return FinishLoad(ctx, true);
    }
    switch (LoadFromProgramFile(ctx, open)) {
        case FileLoad::NoPackage:
            // The normal end of the package list: no message, and the previous image's state
            // stays as it was.
            L.programCursor = 0;
            return;
        case FileLoad::Error:
            return Fail(ctx);
        case FileLoad::Loaded:
            return FinishLoad(ctx, true);
    }
}

}  // namespace

void OpenFile(FirmwareContext& ctx, const std::string& resourceName, uint32_t resourceSize,
              uint16_t wantedType) {
    OpenFileIn(ctx, resourceName, resourceSize, wantedType, nullptr);
}

void ReadFiles(FirmwareContext& ctx) {
    auto& L = ctx.loader;
    L.programList.clear();
    L.packageList.clear();

    // One open and one walk of the program file for all its packages. When it does not open, the
    // first load reports the error.
    ProgramFile file;
    ProgramFile* open = nullptr;
    L.packageIndex = PackageIndex{};
    if (file.open(ctx.p.programPath)) {
        open = &file;
        IndexPackages(ctx, file);
    }
    for (uint32_t k = 1; k <= kMaxPackages; ++k) {
        L.programCursor = static_cast<uint16_t>(k);
        OpenFileIn(ctx, "", 0, 0, open);
        if (ctx.session.endApplication) return;
        if (L.programCursor == 0) break;
        char index[16];
        std::snprintf(index, sizeof index, "%2u: ", static_cast<unsigned>(k));
        L.packageList.push_back(
            WithoutFirstCrLf(index + L.caption + std::string(ChipSuffixOf(L.fileType))));
    }
    file.close();

    L.readingDone = true;
    L.severalPrograms = L.packageList.size() > 1;

    bool incomplete = false;
    bool setPresent = false;

    if (AnyCountingExpander(L)) {
        setPresent = true;
        for (uint16_t t = 193; t <= 207; ++t)
            if (!Has(L, t)) incomplete = true;
    }

    if (AnyOf(L, kPanelSet)) {
        bool all = std::all_of(kPanelSet.begin(), kPanelSet.end(), [&](uint16_t t) { return Has(L, t); });
        if (all) {
            setPresent = true;
        } else {
            // Keep one member as a single program; a reduced set is not a set.
            incomplete = true;
            uint16_t keep = 0;
            for (uint16_t t : kPanelKeepOrder)
                if (Has(L, t)) keep = t;
            for (uint16_t t : kPanelSet) L.setMember.reset(t);
            L.captionFrozen = false;
            OpenFile(ctx, "", 0, keep);
        }
    }

    for (const TypePair& p : kTypePairs) {
        if (Has(L, p.a) || Has(L, p.b)) {
            setPresent = true;
            if (!(Has(L, p.a) && Has(L, p.b))) incomplete = true;
        }
    }

    if (setPresent) L.severalPrograms = false;
    if (incomplete) ShowMessage(ctx, MsgKind::Warning, kIncompleteSetText);
}

}  // namespace isp
