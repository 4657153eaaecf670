/*
 * Drives the firmware loader through its two entry points. ReadFiles scans the program file for
 * packages, fills the package and program lists, places set and pair members in slots, and may end
 * the application. OpenFile loads one image by cursor, by set type or from a named resource. The
 * failed loads shown here leave kFileReadError as the caption and a cursor of 0. Places found by
 * ReadFiles are reused for later loads of the same file. Each test writes a program through the
 * fixture, then checks the loader and session state on the shared or a fresh Context, together
 * with what the scripted interface recorded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "devices/known_builds.h"
#include "devices/signature.h"
#include "firmware/catalogue.h"
#include "firmware/loader.h"
#include "fw_fixture.h"
#include "platform/service_mode.h"

namespace isp {
namespace {

using testing::Image;
using testing::LoaderFixture;
using Bytes = std::vector<uint8_t>;

// Adds a check that some recorded message equals the given text exactly.
struct Loader : LoaderFixture {
    bool Has(const std::string& text) const {
        auto t = MessageTexts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
};

TEST_F(Loader, ReadsEveryPackageAndLoadsByCursor) {
    // Three packages in file order 19, 1, 7, after the four-byte prefix "junk".
    WriteProgram({Image(19, "1.05"), Image(1, "2.00"), Image(7, "1.10")});
    ReadFiles(ctx);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.choices.empty());
    ASSERT_EQ(ctx.loader.packageList.size(), 3u);
    // A package line holds the 1-based number, name, version, date and the image's description,
    // with the suffix for type 19. The program list drops the number and is kept sorted.
    EXPECT_EQ(ctx.loader.packageList[0],
              " 1: Keypad K-19 v1.05 2024-01-15 Demo Keypad K-19 (W78E058B)");
    EXPECT_TRUE(ctx.loader.packageList[1].starts_with(" 2: LCD keypad K-1 v2.00"));
    ASSERT_EQ(ctx.loader.programList.size(), 3u);
    EXPECT_TRUE(std::is_sorted(ctx.loader.programList.begin(), ctx.loader.programList.end()));
    EXPECT_EQ(ctx.loader.programList[0], "Keypad K-19 v1.05 2024-01-15 Demo Keypad K-19 (W78E058B)");
    EXPECT_TRUE(ctx.loader.readingDone);
    EXPECT_TRUE(ctx.loader.severalPrograms);

    // The cursor is 1-based in file order, so 2 selects the type-1 package.
    ctx.loader.programCursor = 2;
    OpenFile(ctx, "", 0, 0);
    EXPECT_EQ(ctx.loader.programCursor, 2);
    EXPECT_EQ(ctx.session.deviceType, 1);
    EXPECT_EQ(ctx.loader.fileType, 1);
    EXPECT_EQ(ctx.loader.chipKind, KindNumber(19));
    // 34923 is the image length of these demo images. The package around each image is 20 bytes
    // longer, which the offsets in later tests rely on.
    EXPECT_EQ(ctx.loader.packageLength, 34923u);
    EXPECT_EQ(ctx.loader.loadedFileName, platform.programPath);
    // The caption puts the name on its own line, then the version, date and description.
    EXPECT_EQ(ctx.loader.caption, "LCD keypad K-1\r\n v2.00 2024-01-15 Demo LCD keypad K-1");
    const Bytes expected = Image(1, "2.00");
    // Only the start of the work image is compared; it must hold the image bytes.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ctx.loader.workImage.begin()));
}

TEST_F(Loader, NoPackageAtAll) {
    WriteProgram({});
    ReadFiles(ctx);
    EXPECT_TRUE(ctx.loader.packageList.empty());
    EXPECT_TRUE(ctx.loader.programList.empty());
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ctx.loader.programCursor, 0);
    EXPECT_FALSE(ctx.loader.severalPrograms);
}

TEST_F(Loader, CursorPastTheLastPackageKeepsTheLoadedImage) {
    // No ReadFiles first: OpenFile alone finds and loads package 1.
    WriteProgram({Image(1)});
    ctx.loader.programCursor = 1;
    OpenFile(ctx, "", 0, 0);
    ASSERT_EQ(ctx.session.deviceType, 1);
    const auto captions = ui.captions.size();
    // Cursor 2 is past the single package, and cursor 0 selects nothing. Both reset the cursor to
    // 0 without a message, keeping the kind and caption loaded before.
    for (uint16_t cursor : {uint16_t{2}, uint16_t{0}}) {
        ctx.loader.programCursor = cursor;
        OpenFile(ctx, "", 0, 0);
        EXPECT_EQ(ctx.loader.programCursor, 0);
        EXPECT_EQ(ctx.loader.chipKind, KindNumber(19)) << "nothing new was loaded";
        EXPECT_EQ(ui.captions.size(), captions);
        EXPECT_TRUE(ui.messages.empty());
    }
}

TEST_F(Loader, FlippedChecksumBitEndsTheList) {
    WriteProgram({Image(1), Image(7), Image(9)});
    Bytes file;
    std::string error;
    ASSERT_TRUE(pack::ReadWholeFile(platform.programPath, file, error));
    // 4 bytes of prefix plus two packages of 34943 bytes, minus 4, gives offset 69886. That is the
    // start of the last four bytes of the second package, treated here as its checksum.
    const size_t secondChecksum = 4 + 2 * (20 + 34923) - 4;
    file[secondChecksum] ^= 0x01;
    WriteRaw(file);
    ReadFiles(ctx);
    // Reading keeps the first package and stops at the damaged one, so the third is never listed.
    // No type or kind is loaded, and the caption shows the read error.
    ASSERT_EQ(ctx.loader.packageList.size(), 1u);
    EXPECT_EQ(ctx.loader.caption, kFileReadError);
    EXPECT_EQ(ctx.loader.programCursor, 0);
    EXPECT_EQ(ctx.loader.chipKind, ChipKind::None);
    EXPECT_EQ(ctx.session.deviceType, 0);
}

TEST_F(Loader, DamagedFilesGiveFileReadError) {
    Bytes pkg = testing::Package(Image(1));
    struct Case {
        const char* what;
        Bytes file;
    };
    Bytes unknownN = pkg;
    // Offset 16 of a package holds its length; the length test below writes there too. Flipping
    // its low bit gives a length the loader rejects.
    unknownN[16] ^= 0x01;
    std::vector<Case> cases = {
        {"image cut short", Bytes(pkg.begin(), pkg.begin() + 1000)},
        {"checksum cut short", Bytes(pkg.begin(), pkg.end() - 2)},
        {"unknown length", unknownN},
    };
    // Each case starts from cursor 1 and a marker file name, which a failed load must leave
    // untouched.
    for (const auto& c : cases) {
        WriteRaw(c.file);
        ctx.loader.programCursor = 1;
        ctx.loader.loadedFileName = "before";
        OpenFile(ctx, "", 0, 0);
        EXPECT_EQ(ctx.loader.programCursor, 0) << c.what;
        EXPECT_EQ(ctx.loader.caption, kFileReadError) << c.what;
        EXPECT_EQ(ctx.loader.loadedFileName, "before") << c.what;
    }
    // A program file that does not exist gives the same error.
    platform.programPath = dir.file("missing");
    ctx.loader.programCursor = 1;
    OpenFile(ctx, "", 0, 0);
    EXPECT_EQ(ctx.loader.caption, kFileReadError);
}

TEST_F(Loader, LoadsUseThePlacesFoundAtStartUp) {
    // Start-up finds the packages once; a later load goes to the place found then, and a file
    // changed on disk since must give the read error, never a wrong image.
    WriteProgram({Image(19, "1.05"), Image(1, "2.00"), Image(7, "1.10")});
    Bytes original;
    std::string error;
    ASSERT_TRUE(pack::ReadWholeFile(platform.programPath, original, error));
    const size_t packageSize = 20 + 34923;
    // second and third are the offsets of packages 2 and 3 after the 4-byte prefix, each package
    // being 34943 bytes long.
    const size_t second = 4 + packageSize, third = 4 + 2 * packageSize;

    Bytes shifted = original;
    shifted.insert(shifted.begin(), 8, 'x');
    Bytes otherLength = original;
    // Writes 32772, another length, as a little-endian 32-bit value into the length field of
    // package 2.
    WriteLe32(&otherLength[second + 16], 32772);
    Bytes cutInImage(original.begin(), original.begin() + static_cast<ptrdiff_t>(third + 1000));
    Bytes cutInHeader(original.begin(), original.begin() + static_cast<ptrdiff_t>(third + 10));
    Bytes replaced = original;
    const Bytes other = testing::Package(Image(2, "3.00"));
    // Package 2 is overwritten by a type-2 package of the same size, so every offset found at
    // start-up still fits.
    std::copy(other.begin(), other.end(), replaced.begin() + static_cast<ptrdiff_t>(second));
    Bytes replacedFirst = original;
    std::copy(other.begin(), other.end(), replacedFirst.begin() + 4);

    struct Case {
        const char* what;
        Bytes file;
        uint16_t cursor;
        uint16_t loadedType;  // 0: the read error
    };
    const std::vector<Case> cases = {
        {"unchanged", original, 3, 7},
        {"shifted by 8 bytes", shifted, 2, 0},
        {"another length at the place", otherLength, 2, 0},
        {"cut inside the image", cutInImage, 3, 0},
        {"cut inside the header", cutInHeader, 3, 0},
        {"another package of the same length at the place", replaced, 2, 2},
        {"unchanged package before a changed one", otherLength, 1, 19},
        // The first package is kept as start-up unscrambled it; one whose checksum changed since
        // is read anew.
        {"another package of the same length at the first place", replacedFirst, 1, 2},
    };
    // Each case reads the original file into a fresh Context and then swaps the file on disk, so
    // the load relies only on the places found by that read. A shift, a changed length or a cut at
    // the chosen place all fail. A same-length replacement loads the new type, and an untouched
    // earlier package still loads.
    for (const auto& c : cases) {
        Context fresh{platform, settings};
        WriteRaw(original);
        ReadFiles(fresh);
        ASSERT_EQ(fresh.loader.packageList.size(), 3u) << c.what;
        WriteRaw(c.file);
        fresh.loader.programCursor = c.cursor;
        OpenFile(fresh, "", 0, 0);
        if (c.loadedType == 0) {
            EXPECT_EQ(fresh.loader.caption, kFileReadError) << c.what;
            EXPECT_EQ(fresh.loader.programCursor, 0) << c.what;
        } else {
            EXPECT_EQ(fresh.loader.programCursor, c.cursor) << c.what;
            EXPECT_EQ(fresh.session.deviceType, c.loadedType) << c.what;
            EXPECT_EQ(fresh.loader.fileType, c.loadedType) << c.what;
        }
    }
}

TEST_F(Loader, AnotherProgramFileIsSearchedAnew) {
    WriteProgram({Image(19), Image(1)});
    ReadFiles(ctx);
    const std::string first = platform.programPath;
    // The second file gets a 15-byte prefix, so its package lies at an offset different from any
    // found in the first file.
    platform.programPath = dir.file("other");
    WriteProgram({Image(7, "1.10")}, "a longer prefix");
    // Switching files in each direction loads the right type, so places found for one file are
    // never applied to the other.
    for (const auto& [path, cursor, type] : {std::tuple{platform.programPath, 1, 7}, std::tuple{first, 2, 1}}) {
        platform.programPath = path;
        ctx.loader.programCursor = static_cast<uint16_t>(cursor);
        OpenFile(ctx, "", 0, 0);
        EXPECT_EQ(ctx.session.deviceType, type) << path;
        EXPECT_EQ(ctx.loader.loadedFileName, path);
    }
    // Cursor 2 is past the other file's single package, so it resets the cursor without a message.
    ctx.loader.programCursor = 2;
    platform.programPath = dir.file("other");
    OpenFile(ctx, "", 0, 0);
    EXPECT_EQ(ctx.loader.programCursor, 0) << "the other file has one package";
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Loader, SearchStartsAtTheEndOfTheElfImage) {
    // A package inside the executable image must never be found; the appended one is package 1.
    Bytes inside = testing::Package(Image(7));
    // Builds a minimal 64-bit little-endian ELF header. The section header offset at byte 40
    // points just past the embedded package. The header size and the section header entry size are
    // both 64, and there are two section headers.
    Bytes elf(64, 0);
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[4] = 2, elf[5] = 1;
    const uint64_t shoff = 64 + inside.size();
    for (int i = 0; i < 8; ++i) elf[40 + i] = static_cast<uint8_t>(shoff >> (8 * i));
    elf[52] = 64, elf[58] = 64, elf[60] = 2;
    elf.insert(elf.end(), inside.begin(), inside.end());
    // In the second section header, type 1, offset 64 and a size equal to the package length place
    // the embedded package inside the executable image.
    Bytes sh(128, 0);
    sh[64 + 4] = 1, sh[64 + 24] = 64;
    for (int i = 0; i < 8; ++i) sh[64 + 32 + i] = static_cast<uint8_t>(inside.size() >> (8 * i));
    elf.insert(elf.end(), sh.begin(), sh.end());
    Bytes program;
    std::string error;
    // The program file is this image followed by a type-9 package; only the appended package may
    // be found.
    ASSERT_TRUE(pack::BuildProgramFile(elf, {Image(9)}, program, error));
    WriteRaw(program);
    ReadFiles(ctx);
    ASSERT_EQ(ctx.loader.packageList.size(), 1u);
    EXPECT_EQ(ctx.loader.fileType, 9);
}

TEST_F(Loader, DeviceChoiceForImagesWithoutType) {
    // A classic image with an erased identification stretch: a prototype, no type.
    Bytes proto(32768, 0x00);
    // An all-zero body whose last 128 bytes are erased to 0xFF, which the loader reads as a
    // prototype with no type.
    std::fill(proto.end() - 128, proto.end(), 0xFF);
    WriteProgram({proto});

    // Cancel: nothing loaded, nothing listed.
    ctx.loader.programCursor = 1;
    // With no scripted answer, the dialog returns Cancel.
    OpenFile(ctx, "", 0, 0);
    ASSERT_EQ(ui.choices.size(), 1u);
    const ListChoice& c = ui.choices[0];
    EXPECT_EQ(c.caption, "Choose device");
    EXPECT_EQ(c.text, "Unknown program in file. Please choose device to continue.");
    // The dialog offers all 169 catalogue entries with nothing preselected. identText is two zero
    // bytes followed by "prototype", 11 bytes in all.
    EXPECT_EQ(c.items.size(), 169u);
    EXPECT_EQ(c.preselect, -1);
    EXPECT_EQ(ctx.session.deviceType, 0);
    EXPECT_TRUE(ctx.loader.loadedFileName.empty());
    EXPECT_EQ(ctx.loader.identText, std::string("\0\0prototype", 11));
    EXPECT_EQ(ctx.loader.versionText, " ???");

    // A typeless image does not enter the program list.
    ReadFiles(ctx);
    EXPECT_TRUE(ctx.loader.programList.empty());

    // A choice sets the type and remembers it.
    ui.choiceAnswers = {uint16_t{56}};
    ctx.loader.readingDone = false;
    ctx.loader.programCursor = 1;
    OpenFile(ctx, "", 0, 0);
    EXPECT_EQ(ctx.session.deviceType, 56);
    EXPECT_EQ(ctx.loader.lastChosenType, 56);
    EXPECT_EQ(ctx.loader.fileType, 0);
    EXPECT_EQ(ctx.loader.loadedFileName, platform.programPath);
    EXPECT_EQ(ctx.loader.caption, "Keypad K-19\r\n ???");

    // Unattended: no dialog, the answer is Cancel.
    ctx.session.unattended = true;
    const auto asked = ui.choices.size();
    ctx.loader.loadedFileName.clear();
    ctx.loader.programCursor = 1;
    OpenFile(ctx, "", 0, 0);
    EXPECT_EQ(ui.choices.size(), asked);
    EXPECT_EQ(ctx.session.deviceType, 0);
    EXPECT_TRUE(ctx.loader.loadedFileName.empty());
}

TEST_F(Loader, OldBuildIdentifiedByChecksum) {
    // A classic image without block: the known build with the checksum of its last 128 bytes.
    Bytes old(32768, 0x00);
    // IdentChecksum folds the last 128 bytes, and LookupKnownBuild maps that value to a build
    // word, or to kBuildUnknown if none matches.
    IdentChecksum sum;
    sum.fold(std::span<const uint8_t>(old).last(128));
    ASSERT_EQ(LookupKnownBuild(sum.value()), kBuildUnknown) << "pick another filler";
    // Find a last byte that makes the stretch a known build.
    uint16_t word = kBuildUnknown;
    // Tries up to 65536 values for the last two bytes until the checksum matches a known build.
    for (int b = 0; b < 256 && word == kBuildUnknown; ++b) {
        for (int a = 0; a < 256 && word == kBuildUnknown; ++a) {
            old[old.size() - 2] = static_cast<uint8_t>(a);
            old[old.size() - 1] = static_cast<uint8_t>(b);
            IdentChecksum s;
            s.fold(std::span<const uint8_t>(old).last(128));
            word = LookupKnownBuild(s.value());
        }
    }
    ASSERT_NE(word, kBuildUnknown);
    WriteProgram({old});
    ui.choiceAnswers = {uint16_t{255}};
    ctx.loader.programCursor = 1;
    OpenFile(ctx, "", 0, 0);
    // The identification text marks the image as a known build. The version text and clock24 both
    // come from the found build word.
    EXPECT_EQ(ctx.loader.identText[1], kOriginKnownBuild);
    EXPECT_EQ(ctx.loader.versionText, " v" + BuildWordText(word));
    EXPECT_EQ(ctx.loader.clock24, (word & kClock24Bit) ? 1 : 0);
    EXPECT_EQ(ctx.session.deviceType, 255) << "a known build states no type: the operator chose";
}

// One member of each set or pair, defined twice: reading stops there and the program ends.
TEST_F(Loader, DuplicateSetMemberEndsTheApplication) {
    // Each type belongs to a set or a pair. A second copy of it stops reading and asks the
    // application to end with exit code 0.
    for (uint16_t t : {uint16_t(100), uint16_t(105), uint16_t(131), uint16_t(146), uint16_t(152),
                       uint16_t(157), uint16_t(193), uint16_t(207)}) {
        SCOPED_TRACE(t);
        ui.messages.clear();
        Context fresh{platform, settings};
        WriteProgram({Image(t), Image(t, "1.01"), Image(1)});
        ReadFiles(fresh);
        EXPECT_TRUE(Has(kDoublyDefinedText));
        EXPECT_TRUE(fresh.session.endApplication);
        EXPECT_EQ(fresh.session.exitCode, 0u);
        // Only the first copy is listed: the trailing type-1 package is never reached, and
        // readingDone stays false.
        EXPECT_EQ(fresh.loader.packageList.size(), 1u) << "reading stopped at the duplicate";
        EXPECT_FALSE(fresh.loader.readingDone);
    }
}

TEST_F(Loader, NoSpaceForSetMembers) {
    struct Case {
        const char* what;
        std::vector<Bytes> images;
    };
    // The first case has six slot members, one more than the five slots it fills. The second has a
    // single member whose kind makes it longer than a slot, so it fills none.
    std::vector<Case> cases = {
        {"six slot members", {Image(146), Image(147), Image(148), Image(152), Image(153), Image(131)}},
        {"member longer than a slot", {Image(146, "1.00", KindNumber(15))}},
    };
    for (const auto& c : cases) {
        Context fresh{platform, settings};
        WriteProgram(c.images);
        ReadFiles(fresh);
        EXPECT_TRUE(fresh.session.endApplication) << c.what;
        EXPECT_EQ(fresh.loader.slotCount, static_cast<int>(c.images.size()) - 1) << c.what;
    }
    // Messages are not cleared between cases, so each case adds one kNoSpaceText.
    EXPECT_EQ(MessageTexts(), std::vector<std::string>(2, kNoSpaceText));
}

TEST_F(Loader, CompletePanelSet) {
    // A complete panel set. 148 carries version 2.20, which shows in the frozen set caption.
    WriteProgram({Image(146), Image(147), Image(148, "2.20"), Image(152), Image(153)});
    ReadFiles(ctx);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ctx.loader.slotCount, 5);
    EXPECT_FALSE(ctx.loader.severalPrograms);
    EXPECT_TRUE(ctx.loader.captionFrozen) << "148 freezes the set caption";
    EXPECT_EQ(ctx.loader.caption, "PRIMALUX\r\n v2.20 2024-01-15 Demo Control panel P-148");
    EXPECT_EQ(ctx.loader.programList.size(), 5u);

    // After reading, an empty load picks the set member by priority (153 before 148 ...).
    OpenFile(ctx, "", 0, 0);
    EXPECT_EQ(ctx.session.deviceType, 153);
    EXPECT_TRUE(ctx.loader.loadedFromSlot);
    EXPECT_EQ(ctx.loader.loadedFileName, platform.programPath);
    // A nonzero type argument loads that member from its slot, and the session's card address
    // becomes 255.
    OpenFile(ctx, "", 0, 147);
    EXPECT_EQ(ctx.session.deviceType, 147);
    const Bytes expected = Image(147);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ctx.loader.workImage.begin()));
    EXPECT_EQ(ctx.session.cardAddress, 255);
}

TEST_F(Loader, IncompletePanelSetKeepsOneMember) {
    WriteProgram({Image(146), Image(152, "3.00")});
    ReadFiles(ctx);
    // 146 and 152 alone make an incomplete set, which gives one warning. Only 152 stays a member;
    // it is already loaded from its slot and keeps its own caption.
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kIncompleteSetText});
    EXPECT_EQ(ui.messages[0].first, MsgKind::Warning);
    EXPECT_EQ(ctx.session.deviceType, 152);
    EXPECT_TRUE(ctx.loader.loadedFromSlot);
    EXPECT_FALSE(ctx.loader.setMember.test(146));
    EXPECT_TRUE(ctx.loader.setMember.test(152));
    EXPECT_FALSE(ctx.loader.captionFrozen);
    EXPECT_TRUE(ctx.loader.severalPrograms) << "a reduced set is not a set";
    EXPECT_EQ(ctx.loader.caption, "Control panel P-152\r\n v3.00 2024-01-15 Demo Control panel P-152");
    // An empty load after reading goes to the one member that was kept.
    OpenFile(ctx, "", 0, 0);
    EXPECT_EQ(ctx.session.deviceType, 152);
}

TEST_F(Loader, ExpanderSets) {
    struct Case {
        const char* what;
        std::vector<uint16_t> types;
        bool warning;
        bool info;
    };
    // 193 to 207 is the whole expander set; the second case drops 199.
    std::vector<uint16_t> all, without199;
    for (uint16_t t = 193; t <= 207; ++t) {
        all.push_back(t);
        if (t != 199) without199.push_back(t);
    }
    const std::vector<Case> cases = {
        {"complete", all, false, true},
        {"without 199", without199, true, true},
        {"only 199", {199}, false, false},
    };
    // The complete set gets no warning, while the set without 199 gets one; both show the info
    // button and kExpanderSetCaption. 199 alone gets neither and keeps its own caption. slotCount
    // stays 0 in every case.
    for (const auto& c : cases) {
        Context fresh{platform, settings};
        ui.messages.clear();
        ui.infoVisible = false;
        std::vector<Bytes> images;
        for (uint16_t t : c.types) images.push_back(Image(t));
        WriteProgram(images);
        ReadFiles(fresh);
        EXPECT_EQ(!ui.messages.empty(), c.warning) << c.what;
        EXPECT_EQ(ui.infoVisible, c.info) << c.what;
        EXPECT_EQ(fresh.loader.slotCount, 0) << c.what;
        if (c.info) {
            EXPECT_EQ(fresh.loader.caption, kExpanderSetCaption) << c.what;
            EXPECT_FALSE(fresh.loader.severalPrograms) << c.what;
        } else {
            EXPECT_TRUE(fresh.loader.caption.starts_with("Bus expander E-199\r\n v1.00")) << c.what;
        }
    }
}

TEST_F(Loader, PairsAndTheirCaptions) {
    struct Case {
        std::vector<uint16_t> types;
        bool warning;
        std::string title;
        bool frozen;
    };
    // A lone pair member warns. 157 alone still freezes the pair caption, while 100 alone does
    // not. Complete pairs freeze their caption without a warning. Each member takes a slot, and
    // none of these cases counts as several programs.
    const std::vector<Case> cases = {
        {{157, 158}, false, "OKT-220 / OKT-280\r\n", true},
        {{157}, true, "OKT-220 / OKT-280\r\n", true},
        {{100}, true, "CELLIX System\r\n", false},
        {{105, 100}, false, "CELLIX System\r\n", true},
        {{154, 131}, false, "VENTO Plus firmware\r\n", true},
    };
    for (const auto& c : cases) {
        Context fresh{platform, settings};
        ui.messages.clear();
        std::vector<Bytes> images;
        for (uint16_t t : c.types) images.push_back(Image(t, "4.00"));
        WriteProgram(images);
        ReadFiles(fresh);
        EXPECT_EQ(!ui.messages.empty(), c.warning) << c.title;
        EXPECT_EQ(fresh.loader.captionFrozen, c.frozen) << c.title;
        EXPECT_TRUE(fresh.loader.caption.starts_with(c.title + " v4.00")) << fresh.loader.caption;
        EXPECT_FALSE(fresh.loader.severalPrograms);
        EXPECT_EQ(fresh.loader.slotCount, static_cast<int>(c.types.size()));
    }
}

TEST_F(Loader, SlotMissAndResources) {
    WriteProgram({Image(1)});
    ReadFiles(ctx);
    ctx.loader.programCursor = 1;
    OpenFile(ctx, "", 0, 0);
    ASSERT_EQ(ctx.session.deviceType, 1);

    // No slot holds the wanted type: an error, and no type for a session; the loaded image and
    // its kind stay as they were.
    OpenFile(ctx, "", 0, 146);
    EXPECT_EQ(ctx.session.deviceType, 0);
    EXPECT_EQ(ctx.loader.chipKind, KindNumber(19));
    EXPECT_EQ(ctx.loader.programCursor, 0);
    EXPECT_EQ(ctx.loader.caption, kFileReadError);

    // A built-in resource: scrambled image and checksum, N given by the caller.
    Bytes res;
    std::string error;
    // A resource holds a scrambled image and its checksum, so OpenFile needs the length N from the
    // caller, here 32772.
    ASSERT_TRUE(pack::BuildResource(Image(262, "5.01", ChipKind::Classic), res, error));
    resources.items["ISPMOD"] = std::string(res.begin(), res.end());
    OpenFile(ctx, "ISPMOD", 32772, 0);
    EXPECT_EQ(ctx.session.deviceType, 262);
    EXPECT_EQ(ctx.loader.chipKind, ChipKind::Classic);
    EXPECT_TRUE(ctx.loader.loadedFileName.empty()) << "a resource is not the program file";
    EXPECT_EQ(ctx.loader.caption, "USB bus converter C-262\r\n v5.01 2024-01-15 Demo USB bus converter C-262");

    struct Bad {
        const char* name;
        uint32_t n;
    };
    resources.items["SHORT"] = std::string(res.begin(), res.end() - 1);
    // A missing resource, a wrong N and a resource one byte short each give the read error.
    for (const Bad& b : {Bad{"MISSING", 32772}, Bad{"ISPMOD", 32771}, Bad{"SHORT", 32772}}) {
        ctx.loader.programCursor = 1;
        OpenFile(ctx, b.name, b.n, 0);
        EXPECT_EQ(ctx.loader.programCursor, 0) << b.name;
        EXPECT_EQ(ctx.loader.caption, kFileReadError) << b.name;
        EXPECT_EQ(ctx.session.deviceType, 0) << b.name;
    }
}

TEST_F(Loader, SecondModemNameDependsOnBuildDate) {
    struct Case {
        std::string date;
        std::string name;
    };
    // The same type 27 is named by build date: SIM300 for the 2011 build and SIM300/SIM900 for the
    // 2012 one.
    const std::vector<Case> cases = {
        {"2011-05-01", "GSM module G-27 SIM300"},
        {"2012-03-01", "GSM module G-27 SIM300/SIM900"},
    };
    for (const auto& c : cases) {
        WriteProgram({Image(27, "1.13", KindNumber(29), 7, c.date)});
        ctx.loader.programCursor = 1;
        OpenFile(ctx, "", 0, 0);
        EXPECT_TRUE(ctx.loader.caption.starts_with(c.name + "\r\n v1.13 " + c.date)) << ctx.loader.caption;
    }
}

TEST_F(Loader, OverwriteStartNeedsServiceMode) {
    WriteProgram({Image(1)});
    // The overwrite argument with a remembered choice of 58 overrides the file's type only in
    // service mode.
    ctx.session.args = {"overwrite"};
    ctx.loader.lastChosenType = 58;
    ctx.loader.programCursor = 1;
    OpenFile(ctx, "", 0, 0);
    EXPECT_EQ(ctx.session.deviceType, 1) << "no marker, no override";
    EXPECT_FALSE(ctx.loader.overrideMode);

    // Writes the marker with its expected content, writable by the owner and readable by all.
    // ServiceMode also depends on who owns the file, so the rest is skipped where that cannot
    // hold.
    ctx.settings.serviceMarkerPath = dir.file("test.cfg");
    std::ofstream(ctx.settings.serviceMarkerPath, std::ios::binary) << ctx.settings.serviceMarkerContent;
    std::filesystem::permissions(ctx.settings.serviceMarkerPath, std::filesystem::perms::owner_read |
                                                                     std::filesystem::perms::owner_write |
                                                                     std::filesystem::perms::group_read |
                                                                     std::filesystem::perms::others_read);
    if (!ServiceMode(ctx.settings)) GTEST_SKIP() << "the marker must belong to the system (root, Administrators)";
    ctx.loader.programCursor = 1;
    OpenFile(ctx, "", 0, 0);
    EXPECT_EQ(ctx.session.deviceType, 58);
    EXPECT_TRUE(ctx.loader.overrideMode);
    // In override mode the session uses 58, while fileType still records the file's type 1.
    EXPECT_EQ(ctx.loader.fileType, 1);
}

TEST_F(Loader, FrozenCaptionIgnoresNewText) {
    // A frozen caption makes SetFirmwareCaption do nothing. Once unfrozen, the text reaches both
    // the interface and the loader's caption.
    ctx.loader.captionFrozen = true;
    SetFirmwareCaption(ctx, "x");
    EXPECT_TRUE(ui.captions.empty());
    ctx.loader.captionFrozen = false;
    SetFirmwareCaption(ctx, "y");
    EXPECT_EQ(ui.captions, std::vector<std::string>{"y"});
    EXPECT_EQ(ctx.loader.caption, "y");
}

}  // namespace
}  // namespace isp
