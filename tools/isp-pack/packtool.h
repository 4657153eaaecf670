#pragma once
// Building and reading package files: the library behind isp-pack, also used by tests that need
// packages, program files and demo images.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "firmware/package.h"

namespace isp::pack {

using Bytes = std::vector<uint8_t>;

// One package for a plain image: marker, N, scrambled image, checksum. False (with a message in
// error) when no chip kind accepts the image length.
bool BuildPackage(std::span<const uint8_t> image, Bytes& out, std::string& error);
// The same as a "Data" resource: scrambled image and checksum, without marker and N.
bool BuildResource(std::span<const uint8_t> image, Bytes& out, std::string& error);

// Where packages are appended to a program file: the end of the executable image for ELF and PE
// files (ExecutableImageEnd, where the loader starts its search); for other files the first marker
// (anything from there on was appended earlier), or the end.
uint64_t AppendOffset(std::span<const uint8_t> program);

// The program's bytes up to AppendOffset, followed by one package per image. False, with a
// message, when an image fits no chip kind, or when the program is ELF or PE but the image end of
// the result is not AppendOffset (headers that do not describe the file).
bool BuildProgramFile(std::span<const uint8_t> program, const std::vector<Bytes>& images, Bytes& out,
                      std::string& error);

// A 64-byte signature block of format 5 (language, 16-bit type, "d.dd yyyy-mm-dd", name).
// version is "d.dd", date "yyyy-mm-dd"; the name is cut or padded with spaces to 32 bytes.
std::array<uint8_t, 64> Format5Block(uint16_t type, const std::string& version,
                                     const std::string& date, const std::string& name,
                                     uint8_t language);

enum class Fill { Ff, Random };

// What a demo image is built from.
struct DemoImage {
    uint16_t type = 0;
    std::string version = "1.00";   // d.dd
    ChipKind kind = ChipKind::Classic;
    Fill fill = Fill::Ff;
    uint32_t seed = 1;              // random fill is reproducible
    std::string date = "2024-01-15";
    std::string name;               // empty: "Demo " + the type's display name
    uint8_t language = 1;           // English
};

// A plain image of the kind's length with a valid format-5 block at the kind's identification
// offset, so that the loader decodes demo.type and demo.version. For layouts that compare against
// a stored check-value table, the table holds the device's value of each block (the image then
// verifies after programming).
bool BuildDemoImage(const DemoImage& demo, Bytes& image, std::string& error);

struct ListedPackage {
    unsigned index = 0;
    uint64_t offset = 0;       // file offset of the marker
    uint32_t n = 0;
    ChipKind kind = ChipKind::None;
    bool checksumOk = false;
    uint16_t type = 0;         // decoded type code
    std::string name;          // display name + chip suffix
    std::string version;       // " v..." or " ???"
};

// Lists the packages of a file as the loader finds them. False, with a message, when a package is
// damaged (unknown length, cut short, checksum mismatch); the packages before it are listed.
bool ListPackages(const std::string& path, std::vector<ListedPackage>& out, std::string& error);

bool ReadWholeFile(const std::string& path, Bytes& out, std::string& error);
bool WriteWholeFile(const std::string& path, std::span<const uint8_t> data, std::string& error);

}  // namespace isp::pack
