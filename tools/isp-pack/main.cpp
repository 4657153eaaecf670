// isp-pack: appends firmware packages to a program file, lists them, and builds demo images.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/catalogue.h"
#include "platform/option_table.h"
#include "tools/isp-pack/packtool.h"

namespace {

using isp::pack::Bytes;

// The demo-image options: the parser accepts exactly these, and the help lists them.
const std::vector<isp::OptionInfo>& DemoImageOptions() {
    // Every entry takes a value; DemoImage looks names up here, and a name with no branch of its
    // own there ends in the usage error.
    static const std::vector<isp::OptionInfo> table = {
        {"--type", "T", "device type code 0..65535 (required)"},
        {"--version", "X.YY", "firmware version in the identification block (required)"},
        {"--kind", "K", "chip kind 1..29 or classic (required)"},
        {"--fill", "random|ff", "content of the image (default random)"},
        {"--seed", "S", "seed of the random content"},
        {"--date", "YYYY-MM-DD", "build date in the identification block"},
        {"--name", "TEXT", "device name in the identification block"},
        {"--language", "L", "language number 0..255"},
        {"-o", "FILE", "output file (required)"},
    };
    return table;
}

// The commands and the tool's own options.
const std::vector<isp::OptionInfo>& Commands() {
    // Used for the help only; main matches the commands by name itself.
    static const std::vector<isp::OptionInfo> table = {
        {"make", "-o OUT --program PROG IMAGE...", "append the images as packages to a copy of PROG"},
        {"resource", "-o OUT IMAGE", "build a scrambled resource of IMAGE"},
        {"list", "FILE", "list the packages appended to FILE with their checksum verdicts"},
        {"demo-image", "OPTION...", "build a demo firmware image (options below)"},
        {"--help", "", "print this help and exit"},
        {"--version", "", "print the version and exit"},
    };
    return table;
}

std::string HelpText() {
    return "Usage: isp-pack COMMAND [ARGUMENT]...\n"
           "\n"
           "Appends firmware packages to an isp program file, lists them, and builds demo images.\n"
           "\n"
           "Commands:\n" +
           isp::FormatOptionList(Commands()) +
           "\n"
           "demo-image options:\n" +
           isp::FormatOptionList(DemoImageOptions()) +
           "\n"
           "Exit status:\n"
           "  0   done\n"
           "  1   a file could not be read or written, or a package is damaged\n"
           "  2   missing or unusable arguments\n"
           "  64  unknown command or option\n";
}

// Status 2, apart from the status for unknown commands and options.
int Usage() {
    std::fputs("isp-pack: missing or unusable arguments (isp-pack --help shows the usage)\n", stderr);
    return 2;
}

int UnknownOption(const std::string& option) {
    std::fprintf(stderr, "%s\n", isp::UnknownOptionMessage("isp-pack", option).c_str());
    return isp::kUsageExitStatus;
}

// The whole name must match; no prefix or "--opt=value" form.
bool IsOption(const std::vector<isp::OptionInfo>& table, const std::string& name) {
    for (const auto& o : table)
        if (o.name == name) return true;
    return false;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "isp-pack: %s\n", message.c_str());
    return 1;
}

// Text from a package shown on a terminal: printable ASCII as is, everything else as \xNN.
std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        // The backslash is escaped too, so a name holding the text \x41 prints as \x5Cx41 and
        // cannot pass for an escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Digits only and at most ten, checked before std::stoul so a sign, spaces or hex are refused;
// then the value must not pass max: "256" with max 255 fails, though value already holds 256.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::stoul(text);
    return value <= max;
}

// Options and images come in any order; a repeated -o or --program keeps the last one.
int Make(const std::vector<std::string>& args) {
    std::string out, program;
    std::vector<std::string> images;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size()) out = args[++i];
        else if (args[i] == "--program" && i + 1 < args.size()) program = args[++i];
        else if (args[i] == "-o" || args[i] == "--program") return Usage();
        else if (args[i].rfind("--", 0) == 0) return UnknownOption(args[i]);
        else if (!args[i].empty() && args[i][0] == '-') return Usage();
        else images.push_back(args[i]);
    }
    if (out.empty() || program.empty() || images.empty()) return Usage();
    std::string error;
    Bytes prog;
    if (!isp::pack::ReadWholeFile(program, prog, error)) return Fail(error);
    std::vector<Bytes> plain(images.size());
    // Each image is read and packed here only to check it, so an error names the image file; these
    // packages are dropped and BuildProgramFile packs the images again.
    for (size_t i = 0; i < images.size(); ++i) {
        if (!isp::pack::ReadWholeFile(images[i], plain[i], error)) return Fail(error);
        Bytes package;
        if (!isp::pack::BuildPackage(plain[i], package, error)) return Fail(images[i] + ": " + error);
    }
    Bytes result;
    if (!isp::pack::BuildProgramFile(prog, plain, result, error)) return Fail(error);
    if (!isp::pack::WriteWholeFile(out, result, error)) return Fail(error);
    std::error_code ec;
    // The output gets the program's permission bits, so an executable program stays executable; a
    // failure here is held in ec and ignored.
    std::filesystem::permissions(out, std::filesystem::status(program).permissions(), ec);
    std::printf("%s: %zu package(s) appended at offset %llu\n", out.c_str(), images.size(),
                static_cast<unsigned long long>(isp::pack::AppendOffset(prog)));
    return 0;
}

int Resource(const std::vector<std::string>& args) {
    // Exactly "-o OUT IMAGE", in that order.
    if (args.size() != 3 || args[0] != "-o") return Usage();
    std::string error;
    Bytes image, res;
    if (!isp::pack::ReadWholeFile(args[2], image, error)) return Fail(error);
    if (!isp::pack::BuildResource(image, res, error)) return Fail(args[2] + ": " + error);
    if (!isp::pack::WriteWholeFile(args[1], res, error)) return Fail(error);
    // N counts the image and its 4-byte checksum: a 65536-byte image prints N = 65540.
    std::printf("%s: resource of N = %zu\n", args[1].c_str(), image.size() + 4);
    return 0;
}

int List(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage();
    std::vector<isp::pack::ListedPackage> list;
    std::string error;
    // list holds the packages read up to where listing stopped, so on failure those rows print
    // first and the error follows.
    bool ok = isp::pack::ListPackages(args[0], list, error);
    if (list.empty() && ok) std::printf("no packages\n");
    if (!list.empty())
        std::printf("%3s %10s %8s %-7s %-8s %5s  %s\n", "#", "offset", "N", "kind", "checksum", "type",
                    "name, version");
    for (const auto& p : list) {
        std::printf("%3u %10llu %8u %-7s %-8s %5u  %s%s\n", p.index,
                    static_cast<unsigned long long>(p.offset), p.n, isp::ChipKindLabel(p.kind),
                    p.checksumOk ? "ok" : "BAD", p.type, Printable(p.name).c_str(),
                    Printable(p.version).c_str());
    }
    if (!ok) return Fail(error);
    return 0;
}

// Every option takes a value; --version here is the image's firmware version, since main checks
// only its first argument for the tool's own --help and --version.
int DemoImage(const std::vector<std::string>& args) {
    isp::pack::DemoImage demo;
    std::string out;
    bool haveType = false, haveVersion = false, haveKind = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A word not in the table is an unknown option when it starts with "--" and a usage error
        // otherwise, such as a stray file name.
        if (!IsOption(DemoImageOptions(), a)) return a.rfind("--", 0) == 0 ? UnknownOption(a) : Usage();
        if (i + 1 >= args.size()) return Usage();
        const std::string& v = args[++i];
        unsigned long num = 0;
        if (a == "--type") {
            if (!ParseNumber(v, 65535, num)) return Fail("--type needs a number 0..65535");
            demo.type = static_cast<uint16_t>(num);
            haveType = true;
        } else if (a == "--version") {
            demo.version = v;
            haveVersion = true;
        } else if (a == "--kind") {
            if (v == "classic") {
                demo.kind = isp::ChipKind::Classic;
            } else if (ParseNumber(v, 29, num) && num >= 1) {
                demo.kind = isp::KindNumber(static_cast<int>(num));
            } else {
                return Fail("--kind needs 1..29 or classic");
            }
            haveKind = true;
        } else if (a == "--fill") {
            if (v == "ff") demo.fill = isp::pack::Fill::Ff;
            else if (v == "random") demo.fill = isp::pack::Fill::Random;
            else return Fail("--fill needs random or ff");
        } else if (a == "--seed") {
            if (!ParseNumber(v, 0xFFFFFFFFul, num)) return Fail("--seed needs a number");
            demo.seed = static_cast<uint32_t>(num);
        } else if (a == "--date") {
            demo.date = v;
        } else if (a == "--name") {
            demo.name = v;
        } else if (a == "--language") {
            if (!ParseNumber(v, 255, num)) return Fail("--language needs 0..255");
            demo.language = static_cast<uint8_t>(num);
        } else if (a == "-o") {
            out = v;
        } else {
            return Usage();
        }
    }
    // The version and date forms are checked later, in BuildDemoImage.
    if (!haveType || !haveVersion || !haveKind || out.empty()) return Usage();
    // A type outside the catalogue is only noted; the image is still built.
    if (!isp::IsKnownDeviceType(demo.type))
        std::fprintf(stderr, "isp-pack: note: type %u is not in the device catalogue\n", demo.type);
    Bytes image;
    std::string error;
    if (!isp::pack::BuildDemoImage(demo, image, error)) return Fail(error);
    if (!isp::pack::WriteWholeFile(out, image, error)) return Fail(error);
    std::printf("%s: %zu bytes, kind %s, type %u, version %s\n", out.c_str(), image.size(),
                isp::ChipKindLabel(demo.kind), demo.type, demo.version.c_str());
    return 0;
}

}  // namespace

// The first argument picks the command; every later one goes to it unchanged.
int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    if (command == "--help") {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("isp-pack %s\n", ISP_VERSION);
        return 0;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "make") return Make(args);
    if (command == "resource") return Resource(args);
    if (command == "list") return List(args);
    if (command == "demo-image") return DemoImage(args);
    // A dash word other than --help and --version is an unknown option; another unknown word is an
    // unknown command, with the same status.
    if (command.rfind("-", 0) == 0) return UnknownOption(command);
    std::fprintf(stderr, "isp-pack: unknown command %s (isp-pack --help lists the commands)\n",
                 isp::PrintableArgument(command).c_str());
    return isp::kUsageExitStatus;
}
