// isp-pack and other programs run as processes (POSIX): the tool's commands, help and failures,
// and the image end of programs that the MinGW linker makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "firmware/program_file.h"
#include "fw_fixture.h"
#include "tests/support/child.h"
#include "tools/isp-pack/packtool.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::TempDir;

// Runs the built tool; returns its exit status and output.
int RunPack(const std::string& args, std::string& output) {
    // The arguments are joined to the tool path after one space, so callers pass options already
    // separated by spaces; the exit status is returned and the text RunCommand collects is left in
    // `output`.
    return isp::support::RunCommand(std::string(ISP_PACK_PATH) + " " + args, output);
}

// Reads the whole file in binary mode; a file that cannot be opened gives an empty vector, because
// the iterator of a failed stream already equals the end iterator.
Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(IspPackTool, HelpListsEveryOptionAndTheParserAcceptsEachOne) {
    std::string help;
    ASSERT_EQ(RunPack("--help", help), 0);
    EXPECT_NE(help.find("Exit status"), std::string::npos);
    std::set<std::string> options;
    // Group 2 is the option name on a help line that starts with two spaces, e.g. "  --fill x"
    // gives "--fill"; the (^|\n) anchors each match to a line start, since ^ in std::regex's
    // default grammar matches only at the start of the whole text.
    const std::regex optionLine(R"((^|\n)  (-[-a-z]*) )");
    for (std::sregex_iterator it(help.begin(), help.end(), optionLine), end; it != end; ++it)
        options.insert((*it)[2]);
    for (const char* o : {"--type", "--version", "--kind", "--fill", "--seed", "--date", "--name", "--language", "-o",
                          "--help"})
        EXPECT_TRUE(options.count(o)) << o << " missing from:\n" << help;
    // Every listed demo-image option is one the parser knows: it never answers "unknown option".
    std::string out;
    // Each option gets the dummy value "1": a bad value may give some nonzero status, but only an
    // unknown option may give 64; --help and --version are the tool-level switches run on their
    // own above and below.
    for (const std::string& o : options) {
        if (o == "--help" || o == "--version") continue;
        EXPECT_NE(RunPack("demo-image " + o + " 1", out), 64) << o << ": " << out;
    }
    std::string version;
    EXPECT_EQ(RunPack("--version", version), 0);
    // rfind with start position 0 tests for a prefix: it returns 0 only if "isp-pack " stands at
    // the very start.
    EXPECT_EQ(version.rfind("isp-pack ", 0), 0u) << version;
}

TEST(IspPackTool, UnknownOptionsAndCommandsEndWith64) {
    std::string out;
    // Each case is a different usage error: an unknown top-level option, an unknown demo-image
    // option, an unknown make option, and a command name the tool lacks; every one must end with
    // status 64 and point at --help.
    for (const char* args : {"--bogus", "demo-image --type 1 --colour red", "make --force -o x --program y z", "pack"}) {
        EXPECT_EQ(RunPack(args, out), 64) << args;
        EXPECT_NE(out.find("--help"), std::string::npos) << out;
    }
}

TEST(IspPackTool, CommandsAndFailures) {
    TempDir dir;
    std::string out;
    // demo-image writes a test image, make appends it to a copy of the tool's own binary as host
    // program, and list must show the type name, the version and an " ok " status.
    ASSERT_EQ(RunPack("demo-image --type 152 --version 3.07 --kind 13 --fill random -o " +
                          dir.file("img"), out), 0) << out;
    ASSERT_EQ(RunPack("make -o " + dir.file("prog") + " --program " + ISP_PACK_PATH + " " +
                          dir.file("img"), out), 0) << out;
    ASSERT_EQ(RunPack("list " + dir.file("prog"), out), 0) << out;
    EXPECT_NE(out.find("Control panel P-152"), std::string::npos) << out;
    EXPECT_NE(out.find("v3.07"), std::string::npos) << out;
    EXPECT_NE(out.find(" ok "), std::string::npos) << out;

    // Several packages are listed in the order the loader numbers them.
    ASSERT_EQ(RunPack("demo-image --type 1 --version 2.04 --kind 17 --fill random -o " + dir.file("img2"), out), 0)
        << out;
    // img is given twice: a repeated image is packed again and numbered separately, so slicing the
    // listing between rows "  1 ", "  2 " and "  3 " checks the order P-152, v2.04, v3.07.
    ASSERT_EQ(RunPack("make -o " + dir.file("prog2") + " --program " + ISP_PACK_PATH + " " + dir.file("img") + " " +
                          dir.file("img2") + " " + dir.file("img"), out), 0) << out;
    ASSERT_EQ(RunPack("list " + dir.file("prog2"), out), 0) << out;
    const size_t first = out.find("\n  1 "), second = out.find("\n  2 "), third = out.find("\n  3 ");
    ASSERT_TRUE(first != std::string::npos && second != std::string::npos && third != std::string::npos) << out;
    EXPECT_NE(out.substr(first, second - first).find("P-152"), std::string::npos) << out;
    EXPECT_NE(out.substr(second, third - second).find("v2.04"), std::string::npos) << out;
    EXPECT_NE(out.substr(third).find("v3.07"), std::string::npos) << out;

    std::string error;
    // 1234 zero bytes is a length with no row in the chip-kind table, so make must fail and say
    // so.
    ASSERT_TRUE(pack::WriteWholeFile(dir.file("odd"), Bytes(1234), error));
    EXPECT_NE(RunPack("make -o " + dir.file("x") + " --program " + ISP_PACK_PATH + " " + dir.file("odd"), out), 0);
    EXPECT_NE(out.find("fits no chip kind"), std::string::npos) << out;

    Bytes prog = ReadFile(dir.file("prog"));
    // The package is appended at the file's end and is far longer than 10 bytes, so this flipped
    // bit lands inside it: list still finds the package but reports a checksum mismatch.
    prog[prog.size() - 10] ^= 1;
    ASSERT_TRUE(pack::WriteWholeFile(dir.file("damaged"), prog, error));
    EXPECT_NE(RunPack("list " + dir.file("damaged"), out), 0);
    EXPECT_NE(out.find("checksum mismatch"), std::string::npos) << out;

    // "1.5" has one digit after the point where the other calls use two; the next call keeps a
    // two-digit version but asks for kind 31, past the kinds 1 to 29 that package_test finds in
    // the table.
    EXPECT_NE(RunPack("demo-image --type 1 --version 1.5 --kind 19 -o " + dir.file("y"), out), 0);
    EXPECT_NE(RunPack("demo-image --type 1 --version 1.50 --kind 31 -o " + dir.file("y"), out), 0);
}

TEST(PackageMarker, NeverStoredInTheTestProgram) {
    const auto m = PackageMarker();
    // The test reads its own running program through /proc/self/exe; a copy of the marker there
    // would be found by a package search, and a freshly built program must have nothing after its
    // image.
    Bytes file = ReadFile("/proc/self/exe");
    ASSERT_GT(file.size(), 10000u);
    EXPECT_EQ(std::search(file.begin(), file.end(), m.begin(), m.end()), file.end());
    EXPECT_EQ(ExecutableImageEnd(file), file.size());
}

// Programs from the MinGW linker, when its cross compiler is installed: unstripped (debug
// sections, then the COFF symbol and string tables after them) and stripped. A freshly linked
// program's image ends at its file's end, and isp-pack appends there and finds the packages there.
TEST(PeImageEnd, ProgramsFromTheMinGwLinker) {
    std::string out;
    // A nonzero status from the version query is taken to mean the cross compiler is absent, and
    // the test is skipped rather than failed.
    if (support::RunCommand("x86_64-w64-mingw32-gcc --version", out) != 0)
        GTEST_SKIP() << "x86_64-w64-mingw32-gcc is not installed";
    TempDir dir;
    std::ofstream(dir.file("hello.c")) << "#include <stdio.h>\n"
                                          "static const char* const names[] = {\"first\", \"second\"};\n"
                                          "int main(int argc, char** argv) {\n"
                                          "    (void)argv;\n"
                                          "    puts(names[argc & 1]);\n"
                                          "    return 0;\n"
                                          "}\n";
    ASSERT_EQ(RunPack("demo-image --type 193 --version 1.05 --kind 19 -o " + dir.file("img"), out), 0) << out;
    // "-g -O0" keeps debug sections and the COFF symbol table, "-s -O2" strips them; flags[1] is
    // 'g' or 's', which the symbol check below uses.
    for (const std::string flags : {"-g -O0", "-s -O2"}) {
        const std::string exe = dir.file("hello.exe"), packed = dir.file("packed.exe");
        const std::string compile = "x86_64-w64-mingw32-gcc " + flags + " -o " + exe + " " + dir.file("hello.c");
        ASSERT_EQ(support::RunCommand(compile, out), 0) << out;
        const Bytes program = ReadFile(exe);
        ASSERT_GT(program.size(), 0x400u);
        ASSERT_EQ(program[0], 'M');
        // e_lfanew at 0x3C locates "PE\0\0"; the COFF header follows those 4 bytes, and its
        // PointerToSymbolTable field sits 8 bytes into it, hence pe + 4 + 8.
        const size_t pe = ReadLe32(&program[0x3C]);
        ASSERT_LT(pe + 24, program.size());
        const bool symbols = ReadLe32(&program[pe + 4 + 8]) != 0;  // PointerToSymbolTable
        EXPECT_EQ(symbols, flags[1] == 'g') << flags;
        EXPECT_EQ(ExecutableImageEnd(program), program.size()) << flags;

        ASSERT_EQ(RunPack("make -o " + packed + " --program " + exe + " " + dir.file("img"), out), 0) << out;
        // The offset make reports must equal the old file size: the packages go right after the
        // image, with nothing cut off or padded.
        EXPECT_NE(out.find("appended at offset " + std::to_string(program.size())), std::string::npos) << out;
        std::vector<pack::ListedPackage> list;
        std::string error;
        ASSERT_TRUE(pack::ListPackages(packed, list, error)) << error;
        ASSERT_EQ(list.size(), 1u) << flags;
        EXPECT_EQ(list[0].offset, program.size()) << flags;
        EXPECT_EQ(list[0].type, 193) << flags;
    }
}

}  // namespace
}  // namespace isp
