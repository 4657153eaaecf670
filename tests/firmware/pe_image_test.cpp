// The end of a PE program's image, where packages are appended and searched: synthetic files that
// show each header field at work and every way the headers can be cut or lie, and a PE program
// carrying packages through the loader and the package tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "firmware/loader.h"
#include "firmware/program_file.h"
#include "fw_fixture.h"
#include "tools/isp-pack/packtool.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;

// A small PE file as the GNU linker lays one out: MS-DOS header with e_lfanew = 0x80, "PE\0\0",
// COFF header, optional header with 16 data directories, three section headers, SizeOfHeaders
// 0x200; .text at 0x200 (0x400 bytes), .data at 0x600 (0x200 bytes), .bss without file data (its
// raw pointer points far past the end, as it may). The image ends at 0x800 until a test adds a
// certificate table or symbols.
struct MiniPe {
    static constexpr size_t kPe = 0x80, kCoff = kPe + 4, kOptional = kCoff + 20;
    bool plus;
    Bytes file;

    explicit MiniPe(bool pePlus) : plus(pePlus), file(0x800, 0xCC) {
        std::fill(file.begin(), file.begin() + 0x200, uint8_t{0});
        file[0] = 'M', file[1] = 'Z';
        put32(0x3C, kPe);
        file[kPe] = 'P', file[kPe + 1] = 'E';
        put16(kCoff, 0x8664);                // Machine
        put16(kCoff + 2, 3);                 // NumberOfSections
        put16(kCoff + 16, optionalSize());   // SizeOfOptionalHeader
        put16(kOptional, plus ? 0x20B : 0x10B);
        put32(kOptional + 60, 0x200);        // SizeOfHeaders
        put32(directories() - 4, 16);        // NumberOfRvaAndSizes
        section(0, 0x200, 0x400);
        section(1, 0x600, 0x200);
        section(2, 0xFFFFFF00, 0);
    }

    uint16_t optionalSize() const { return plus ? 240 : 224; }
    size_t directories() const { return kOptional + (plus ? 112 : 96); }
    size_t sectionHeader(size_t i) const { return kOptional + optionalSize() + 40 * i; }

    void put16(size_t at, uint32_t v) {
        for (size_t i = 0; i < 2; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void put32(size_t at, uint64_t v) {
        for (size_t i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void section(size_t i, uint32_t rawAt, uint32_t rawSize) {
        put32(sectionHeader(i) + 16, rawSize);
        put32(sectionHeader(i) + 20, rawAt);
    }
    void certificateEntry(uint64_t offset, uint64_t size) {
        put32(directories() + 32, offset);
        put32(directories() + 36, size);
    }
    // Appends a certificate table of `size` bytes and points data directory 4 at it.
    void addCertificate(size_t size) {
        certificateEntry(file.size(), size);
        file.resize(file.size() + size, 0x30);
    }
    // Appends `count` symbols and a string table holding `strings`, as an unstripped program has.
    void addSymbols(uint32_t count, const Bytes& strings) {
        put32(kCoff + 8, file.size());  // PointerToSymbolTable
        put32(kCoff + 12, count);       // NumberOfSymbols
        file.resize(file.size() + 18 * size_t{count}, 0x01);
        const size_t at = file.size();
        file.resize(at + 4);
        put32(at, 4 + strings.size());
        file.insert(file.end(), strings.begin(), strings.end());
    }
    // Bytes after the image, as packages are.
    void appendTail(size_t n = 300) { file.resize(file.size() + n, 0x55); }
};

constexpr uint64_t kWholeFile = UINT64_MAX;

TEST(PeImageEnd, HeaderFieldsAndDamage) {
    struct Case {
        const char* what;
        bool plus;
        std::function<void(MiniPe&)> build;
        uint64_t end;  // kWholeFile: the file size (nothing is searched)
    };
    const Bytes names = {'.', 'd', 'e', 'b', 'u', 'g', '_', 'i', 'n', 'f', 'o', 0};
    const std::vector<Case> cases = {
        {"PE32 sections", false, [](MiniPe& pe) { pe.appendTail(); }, 0x800},
        {"PE32+ sections", true, [](MiniPe& pe) { pe.appendTail(); }, 0x800},
        {"nothing after the image", true, [](MiniPe&) {}, 0x800},
        {"the section that ends last is first in the table", false,
         [](MiniPe& pe) {
             pe.section(0, 0x400, 0x400);
             pe.section(1, 0x200, 0x200);
             pe.appendTail();
         },
         0x800},
        {"no sections: the headers", true,
         [](MiniPe& pe) {
             pe.put16(MiniPe::kCoff + 2, 0);
             pe.file.resize(0x200);
             pe.appendTail();
         },
         0x200},
        {"PE32 certificate table", false,
         [](MiniPe& pe) {
             pe.addCertificate(0x118);
             pe.appendTail();
         },
         0x918},
        {"PE32+ certificate table", true,
         [](MiniPe& pe) {
             pe.addCertificate(0x118);
             pe.appendTail();
         },
         0x918},
        {"a certificate entry past NumberOfRvaAndSizes is not one", true,
         [](MiniPe& pe) {
             pe.put32(pe.directories() - 4, 4);
             pe.certificateEntry(0x800, 0x100);
             pe.appendTail();
         },
         0x800},
        {"symbol and string tables", true,
         [&](MiniPe& pe) {
             pe.addSymbols(7, names);
             pe.appendTail();
         },
         0x800 + 7 * 18 + 4 + 12},
        {"a string table of its size field only", false,
         [](MiniPe& pe) {
             pe.addSymbols(3, {});
             pe.appendTail();
         },
         0x800 + 3 * 18 + 4},
        {"a symbol table that ends the file has no string table", false,
         [](MiniPe& pe) {
             pe.addSymbols(3, {});
             pe.file.resize(pe.file.size() - 4);
         },
         0x800 + 3 * 18},
        {"symbols, then a certificate table", true,
         [&](MiniPe& pe) {
             pe.addSymbols(7, names);
             pe.addCertificate(0x40);
             pe.appendTail();
         },
         0x800 + 7 * 18 + 4 + 12 + 0x40},

        // Not PE: searched from offset 0, as any other file.
        {"shorter than the MS-DOS header", false, [](MiniPe& pe) { pe.file.resize(0x3E); }, 0},
        {"e_lfanew past the end", false,
         [](MiniPe& pe) {
             pe.put32(0x3C, 0xFFFFFFF0);
             pe.appendTail();
         },
         0},
        {"e_lfanew inside the file but no PE signature (an MS-DOS program)", false,
         [](MiniPe& pe) { pe.put32(0x3C, 0x40); }, 0},
        {"PE signature cut", false, [](MiniPe& pe) { pe.file.resize(MiniPe::kPe + 3); }, 0},

        // PE with headers that do not describe the file: nothing is searched.
        {"COFF header cut", false, [](MiniPe& pe) { pe.file.resize(MiniPe::kCoff + 10); }, kWholeFile},
        {"optional header cut", true, [](MiniPe& pe) { pe.file.resize(MiniPe::kOptional + 100); },
         kWholeFile},
        {"section table cut", true, [](MiniPe& pe) { pe.file.resize(pe.sectionHeader(2) + 20); },
         kWholeFile},
        {"unknown optional-header magic", false,
         [](MiniPe& pe) {
             pe.put16(MiniPe::kOptional, 0x107);
             pe.appendTail();
         },
         kWholeFile},
        {"optional header too short for NumberOfRvaAndSizes", false,
         [](MiniPe& pe) {
             pe.put16(MiniPe::kCoff + 16, 0x40);
             pe.appendTail();
         },
         kWholeFile},
        {"optional header too short for the certificate entry", true,
         [](MiniPe& pe) {
             pe.put16(MiniPe::kCoff + 16, static_cast<uint32_t>(pe.directories() - MiniPe::kOptional + 36));
             pe.appendTail();
         },
         kWholeFile},
        {"SizeOfHeaders past the end", false,
         [](MiniPe& pe) {
             pe.put32(MiniPe::kOptional + 60, 0x10000);
             pe.appendTail();
         },
         kWholeFile},
        {"section table past the end", true,
         [](MiniPe& pe) {
             pe.put16(MiniPe::kCoff + 2, 0xFFFF);
             pe.appendTail();
         },
         kWholeFile},
        {"section raw data past the end", false,
         [](MiniPe& pe) {
             pe.section(1, 0x600, 0x10000);
             pe.appendTail();
         },
         kWholeFile},
        {"section raw end beyond 32 bits", true,
         [](MiniPe& pe) {
             pe.section(1, 0xFFFFFFFF, 0xFFFFFFFF);
             pe.appendTail();
         },
         kWholeFile},
        {"certificate table past the end", false,
         [](MiniPe& pe) {
             pe.certificateEntry(0x800, 0x10000);
             pe.appendTail();
         },
         kWholeFile},
        {"symbol table past the end", true,
         [](MiniPe& pe) {
             pe.put32(MiniPe::kCoff + 8, 0x800);
             pe.put32(MiniPe::kCoff + 12, 0x10000000);
             pe.appendTail();
         },
         kWholeFile},
        {"string table past the end", false,
         [&](MiniPe& pe) {
             pe.addSymbols(7, names);
             pe.put32(0x800 + 7 * 18, 0x7FFFFFFF);
             pe.appendTail();
         },
         kWholeFile},
        {"string table size field cut", false,
         [](MiniPe& pe) {
             pe.addSymbols(2, {});
             pe.file.resize(pe.file.size() - 2);
         },
         kWholeFile},
    };
    for (const auto& c : cases) {
        MiniPe pe(c.plus);
        c.build(pe);
        const uint64_t expected = c.end == kWholeFile ? pe.file.size() : c.end;
        EXPECT_EQ(ExecutableImageEnd(pe.file), expected) << c.what;
    }
}

TEST(PeImageEnd, EveryCutOfAProgramIsMeasuredInsideTheCut) {
    // Up to the whole signature a cut file is no PE file; after it, a cut image gives its own size;
    // from the image end on, bytes after it change nothing. Under the sanitizers this also shows
    // that no cut makes the reader leave the file.
    for (bool plus : {false, true}) {
        MiniPe pe(plus);
        pe.addSymbols(5, {'.', 'r', 'e', 'l', 'o', 'c', 0});
        pe.addCertificate(0x28);
        const size_t imageEnd = pe.file.size();
        pe.appendTail(64);
        for (size_t len = 0; len <= pe.file.size(); ++len) {
            const std::span<const uint8_t> cut(pe.file.data(), len);
            const uint64_t expected = len < MiniPe::kPe + 4 ? 0 : std::min(len, imageEnd);
            ASSERT_EQ(ExecutableImageEnd(cut), expected) << "PE32+ " << plus << ", cut at " << len;
        }
    }
}

TEST(PeImageEnd, TheOpenFileGivesWhatItsBytesGive) {
    // Under a name that is not ASCII: program paths are UTF-8 on every system.
    testing::TempDir dir;
    MiniPe pe(true);
    pe.addSymbols(4, {'x', 0});
    pe.addCertificate(0x20);
    const uint64_t imageEnd = pe.file.size();
    pe.appendTail();
    const std::string path = dir.file("pr\xC3\xBC" "fung.exe");
    std::ofstream(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary)
        .write(reinterpret_cast<const char*>(pe.file.data()), static_cast<std::streamsize>(pe.file.size()));
    ProgramFile file;
    ASSERT_TRUE(file.open(path));
    EXPECT_EQ(file.size(), pe.file.size());
    EXPECT_EQ(ExecutableImageEnd(file), imageEnd);
}

struct PeLoader : testing::LoaderFixture {};

TEST_F(PeLoader, SearchStartsAfterTheSymbolStringTable) {
    // A whole package among the symbol names of an unstripped program must never be found; the
    // appended one is package 1, right after the string table.
    MiniPe pe(false);
    pe.addSymbols(9, testing::Package(testing::Image(7)));
    Bytes program;
    std::string error;
    ASSERT_TRUE(pack::BuildProgramFile(pe.file, {testing::Image(9)}, program, error)) << error;
    EXPECT_EQ(pack::AppendOffset(program), pe.file.size());
    WriteRaw(program);
    ReadFiles(ctx);
    ASSERT_EQ(ctx.loader.packageList.size(), 1u);
    EXPECT_EQ(ctx.loader.packageIndex.packages[0].marker, pe.file.size());
    EXPECT_EQ(ctx.loader.fileType, 9);

    std::vector<pack::ListedPackage> list;
    ASSERT_TRUE(pack::ListPackages(platform.programPath, list, error)) << error;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].offset, pe.file.size());
    EXPECT_EQ(list[0].type, 9);
}

TEST(PePackTool, RepackingReplacesThePackagesAndDamagedHeadersAreRefused) {
    MiniPe pe(true);
    pe.addSymbols(2, {'a', 0});
    Bytes once, twice;
    std::string error;
    ASSERT_TRUE(pack::BuildProgramFile(pe.file, {testing::Image(9), testing::Image(19)}, once, error))
        << error;
    ASSERT_TRUE(pack::BuildProgramFile(once, {testing::Image(1)}, twice, error)) << error;
    EXPECT_EQ(twice.size(), pe.file.size() + testing::Package(testing::Image(1)).size());
    EXPECT_TRUE(std::equal(pe.file.begin(), pe.file.end(), twice.begin()));

    // A symbol table that ends the program: the first package's marker would be read as the size
    // of a string table. A section past the end: the loader would search nothing.
    for (const auto& damage : std::vector<std::function<void(MiniPe&)>>{
             [](MiniPe& p) { p.file.resize(p.file.size() - 4); },
             [](MiniPe& p) { p.section(1, 0x600, 0x1000); }}) {
        MiniPe bad(true);
        bad.addSymbols(3, {});
        damage(bad);
        Bytes out;
        error.clear();
        EXPECT_FALSE(pack::BuildProgramFile(bad.file, {testing::Image(9)}, out, error));
        EXPECT_NE(error.find("would not be found"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace isp
