/*
 * Builds the byte forms isp-pack writes and reads back. A package is a marker, the little-endian
 * length N (the image plus its 4-byte checksum), the scrambled image, and the checksum that
 * ScrambleInto returns; a resource is the same without marker and length. BuildProgramFile cuts a
 * program at AppendOffset and appends one package per image, and ListPackages walks that region
 * from the executable image's end, unscrambling each package and checking its sum. BuildDemoImage
 * makes a test image of a chip kind's length with an identification block, option bytes and a
 * stored checksum table.
 */
#include "tools/isp-pack/packtool.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "engine/compare/compare.h"
#include "engine/isp_module/chip_table.h"
#include "families/option_layouts.h"
#include "firmware/catalogue.h"
#include "firmware/image_ident.h"
#include "firmware/program_file.h"

namespace isp::pack {
namespace {

// Chip kinds are keyed by N, the image length plus the 4 checksum bytes; a length that would pass
// 32 bits after adding 4 fits no kind, and error is set.
const ChipKindRow* KindForImage(size_t length, std::string& error) {
    const ChipKindRow* row =
        length <= UINT32_MAX - 4 ? ChipKindForLength(static_cast<uint32_t>(length + 4)) : nullptr;
    if (!row) error = "image length " + std::to_string(length) + " fits no chip kind";
    return row;
}

// Exactly d.dd: "1.05" passes, "1.5" and "10.05" do not.
bool IsVersion(const std::string& v) {
    return v.size() == 4 && isdigit(static_cast<unsigned char>(v[0])) && v[1] == '.' &&
           isdigit(static_cast<unsigned char>(v[2])) && isdigit(static_cast<unsigned char>(v[3]));
}

// Only the shape is checked: "2026-99-99" passes.
bool IsDate(const std::string& d) {
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!isdigit(static_cast<unsigned char>(d[i]))) return false;
    return true;
}

// Layouts that compare against a stored table get, for every block up to the last one whose
// expected value the comparison reads from the table, the value the device computes: BlockSum32 of the block's 128
// bytes started at the block's linear address (block x 128), low byte first at table offset +
// 4 x block. Blocks checked against a computed value keep whatever the image holds there.
void FillStoredTable(const ChipRow& row, Bytes& image) {
    // Layouts whose expected values are all computed have no table to fill.
    if (row.expected != Expected::Stored && row.expected != Expected::Split) return;
    // end counts blocks, not bytes; a Split layout stores values only below computedFrom.
    uint32_t end = std::max(row.compareEnd, row.verifyEnd);
    if (row.expected == Expected::Split) end = std::min<uint32_t>(end, row.split.computedFrom);
    const std::span<const uint8_t> all(image);
    // Blocks below the first written one are never compared; their entries are filled alike.
    for (uint32_t block = 0; block < end; ++block) {
        // Example: block 3 sums bytes 384..511 with start address 384 and writes the sum at
        // tableOffset + 12.
        const size_t at = row.tableOffset + static_cast<size_t>(block) * 4;
        const size_t from = static_cast<size_t>(block) * kBlockSize;
        // Stops at the first block whose entry or data would run past the image, leaving later
        // entries as they were.
        if (at + 4 > image.size() || from + kBlockSize > image.size()) break;
        const uint32_t v =
            BlockSum32(block * static_cast<uint32_t>(kBlockSize), all.subspan(from, kBlockSize));
        WriteLe32(image.data() + at, v);
    }
}

}  // namespace

// An image of L bytes gives N = L + 4 and a package of kPackageHeaderSize + L + 4 bytes; out is
// replaced, not appended to.
bool BuildPackage(std::span<const uint8_t> image, Bytes& out, std::string& error) {
    if (!KindForImage(image.size(), error)) return false;
    const auto n = static_cast<uint32_t>(image.size() + 4);
    out.assign(kPackageHeaderSize + image.size() + 4, 0);
    const PackageMarkerBytes marker = PackageMarker();
    std::copy(marker.begin(), marker.end(), out.begin());
    WriteLe32(out.data() + kMarkerSize, n);
    const uint32_t sum = ScrambleInto(image.data(), out.data() + kPackageHeaderSize, image.size());
    WriteLe32(out.data() + kPackageHeaderSize + image.size(), sum);
    return true;
}

bool BuildResource(std::span<const uint8_t> image, Bytes& out, std::string& error) {
    if (!KindForImage(image.size(), error)) return false;
    out.assign(image.size() + 4, 0);
    WriteLe32(out.data() + image.size(), ScrambleInto(image.data(), out.data(), image.size()));
    return true;
}

// With executable headers, packages start where the described image ends, capped at the file size;
// without them, at the first marker, or at the file's end when there is none, so nothing is cut.
uint64_t AppendOffset(std::span<const uint8_t> program) {
    uint64_t end = ExecutableImageEnd(program);
    if (end != 0) return std::min<uint64_t>(end, program.size());
    const PackageMarkerBytes marker = PackageMarker();
    auto it = std::search(program.begin(), program.end(),
                          std::boyer_moore_horspool_searcher(marker.begin(), marker.end()));
    return static_cast<uint64_t>(it - program.begin());
}

bool BuildProgramFile(std::span<const uint8_t> program, const std::vector<Bytes>& images, Bytes& out,
                      std::string& error) {
    const uint64_t keep = AppendOffset(program);
    // Bytes past keep, such as packages appended before, are dropped, so running make again
    // replaces the packages instead of adding more.
    out.assign(program.begin(), program.begin() + static_cast<ptrdiff_t>(keep));
    for (size_t i = 0; i < images.size(); ++i) {
        Bytes pkg;
        if (!BuildPackage(images[i], pkg, error)) {
            error = "image " + std::to_string(i + 1) + ": " + error;
            return false;
        }
        out.insert(out.end(), pkg.begin(), pkg.end());
    }
    // The loader computes the image end again from the new file: headers that do not describe
    // the program (parts past its end) would make it search nothing, or search elsewhere.
    if (ExecutableImageEnd(program) != 0 && ExecutableImageEnd(out) != keep) {
        error = "the program's headers do not describe its file, so the packages would not be found";
        return false;
    }
    return true;
}

std::array<uint8_t, 64> Format5Block(uint16_t type, const std::string& version,
                                     const std::string& date, const std::string& name,
                                     uint8_t language) {
    std::array<uint8_t, 64> b{};
    b.fill(0xFF);
    b[0] = 5;
    b[1] = language;
    b[2] = static_cast<uint8_t>(type >> 8);
    b[3] = static_cast<uint8_t>(type);
    // With a valid version and date the stamp is exactly 16 characters, such as "1.05 2026-01-31
    // "; shorter stamps are padded with spaces, longer ones cut.
    const std::string stamp = version + " " + date + " ";  // offsets 4..19
    for (size_t i = 0; i < 16; ++i) b[4 + i] = i < stamp.size() ? static_cast<uint8_t>(stamp[i]) : ' ';
    for (size_t i = 0; i < 32; ++i) {
        uint8_t c = i < name.size() ? static_cast<uint8_t>(name[i]) : ' ';
        // Names are cut or space-padded to 32 bytes; control characters become spaces, bytes of
        // 0x7F and above are kept.
        b[20 + i] = c < 0x20 ? ' ' : c;
    }
    unsigned sum = 0;
    for (size_t i = 0; i <= 19; ++i) sum += b[i];
    b[52] = static_cast<uint8_t>(sum);
    return b;
}

bool BuildDemoImage(const DemoImage& demo, Bytes& image, std::string& error) {
    const ChipKindRow* row = ChipKindRowOf(demo.kind);
    if (!row) {
        error = "unknown chip kind";
        return false;
    }
    if (!IsVersion(demo.version)) {
        error = "version must have the form d.dd, for example 1.05";
        return false;
    }
    if (!IsDate(demo.date)) {
        error = "date must have the form yyyy-mm-dd";
        return false;
    }
    image.assign(row->imageLength(), 0xFF);
    if (demo.fill == Fill::Random) {
        // The same seed gives the same image; each byte is the low 8 bits of one generator output.
        std::mt19937 gen(demo.seed);
        for (auto& b : image) b = static_cast<uint8_t>(gen());
    }
    std::string name = demo.name;
    if (name.empty()) name = "Demo " + std::string(DeviceTypeNameOf(demo.type).name);
    const auto block = Format5Block(demo.type, demo.version, demo.date, name, demo.language);
    std::copy(block.begin(), block.end(), image.begin() + row->identOffset);
    // The option bytes after the identification block hold the part's delivery state.
    if (const OptionLayout* options = OptionLayoutFor(row->n);
        options && (options->family == OptionFamily::Paired || options->family == OptionFamily::Plain))
        std::fill(image.end() - static_cast<long>(kOptionBytes), image.end(), 0xFF);
    // The table is filled last, so its sums cover the identification block and option bytes
    // already written.
    if (const ChipRow* chip = ChipRowOf(demo.kind)) FillStoredTable(*chip, image);
    return true;
}

bool ListPackages(const std::string& path, std::vector<ListedPackage>& out, std::string& error) {
    out.clear();
    ProgramFile file;
    if (!file.open(path)) {
        error = path + ": cannot open";
        return false;
    }
    const uint64_t start = ExecutableImageEnd(file);
    const PackageMarkerBytes marker = PackageMarker();
    // One walk over the file finds every package; each is then read once.
    std::vector<PackageLocation> found;
    // SIZE_MAX puts no limit on how many packages the walk collects.
    const SearchResult walk = ScanPackages(file, start, marker, SIZE_MAX, found);
    Bytes image;
    for (unsigned index = 1;; ++index) {
        if (index > found.size()) {
            // After the last found package the walk's result decides: a read error in the scan is
            // reported against the number the next package would have had.
            if (walk != SearchResult::ReadError) return true;
            error = "package " + std::to_string(index) + ": read error";
            return false;
        }
        const PackageLocation& at = found[index - 1];
        ListedPackage p;
        p.index = index;
        p.offset = at.marker;
        p.n = at.n;
        const ChipKindRow* row = ChipKindForLength(at.n);
        if (!row) {
            error = "package " + std::to_string(index) + " at offset " + std::to_string(at.marker) +
                    ": damaged (length " + std::to_string(at.n) + " fits no chip kind)";
            return false;
        }
        p.kind = row->kind;
        image.resize(row->imageLength());
        uint8_t sum[4];
        if (file.read(at.data(), image.data(), image.size()) != image.size() ||
            file.read(at.data() + image.size(), sum, 4) != 4) {
            error = "package " + std::to_string(index) + ": damaged (cut short)";
            return false;
        }
        // Unscrambling in place returns the checksum, compared with the stored one; type, name and
        // version are read only from an image whose sum matches.
        p.checksumOk = UnscrambleInPlace(image.data(), image.size()) == ReadLe32(sum);
        if (p.checksumOk) {
            ImageIdentity id = IdentifyImage(image, *row);
            p.type = id.typeCode;
            p.name = DeviceTypeNameOf(p.type).full();
            p.version = ImageVersionText(id.text);
        }
        // A damaged package is added before failing, so the caller can show it as BAD; packages
        // after it are not read.
        out.push_back(p);
        if (!p.checksumOk) {
            error = "package " + std::to_string(index) + ": damaged (checksum mismatch)";
            return false;
        }
    }
}

bool ReadWholeFile(const std::string& path, Bytes& out, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = path + ": cannot open";
        return false;
    }
    // Reading to the end sets eof and fail, so only bad() marks a real read error.
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (f.bad()) {
        error = path + ": read error";
        return false;
    }
    return true;
}

bool WriteWholeFile(const std::string& path, std::span<const uint8_t> data, std::string& error) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closing flushes, so a write that fails on flush is caught by the check below.
    f.close();
    if (!f) {
        error = path + ": write error";
        return false;
    }
    return true;
}

}  // namespace isp::pack
