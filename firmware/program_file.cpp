#include "firmware/program_file.h"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <functional>
#include <vector>

namespace isp {
namespace {

uint64_t Get(const uint8_t* p, size_t n, bool bigEndian) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[bigEndian ? n - 1 - i : i]) << (8 * i);
    return v;
}

}  // namespace

ProgramFile::~ProgramFile() { close(); }

bool ProgramFile::open(const std::string& path) {
    close();
    try {
        // The path is UTF-8 on every system.
        f_.open(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
    } catch (const std::exception&) {  // not convertible to the system's file names
        return false;
    }
    if (!f_.is_open()) return false;
    f_.seekg(0, std::ios::end);
    const std::streamoff end = f_ ? static_cast<std::streamoff>(f_.tellg()) : -1;
    if (end < 0) {
        close();
        return false;
    }
    size_ = static_cast<uint64_t>(end);
    return true;
}

void ProgramFile::close() {
    if (f_.is_open()) f_.close();
    f_.clear();
    size_ = 0;
}

size_t ProgramFile::read(uint64_t offset, void* buf, size_t n) {
    if (!f_.is_open() || n == 0 || offset > static_cast<uint64_t>(INT64_MAX)) return 0;
    f_.clear();  // a read that reached the end set eof and fail
    if (!f_.seekg(static_cast<std::streamoff>(offset))) return 0;
    f_.read(static_cast<char*>(buf), static_cast<std::streamsize>(n));
    return static_cast<size_t>(f_.gcount());
}

std::optional<uint64_t> ProgramFile::find(uint64_t from, uint64_t limit,
                                          const PackageMarkerBytes& marker, bool& readError) {
    readError = false;
    limit = std::min(limit, size_);
    const std::boyer_moore_horspool_searcher searcher(marker.begin(), marker.end());
    std::vector<uint8_t> buf;
    size_t block = 4096;  // small first: packages usually follow one another directly
    uint64_t pos = from;
    while (pos < limit && limit - pos >= kMarkerSize) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(block, limit - pos));
        buf.resize(want);
        size_t got = read(pos, buf.data(), want);
        if (got != want) {
            readError = true;
            return std::nullopt;
        }
        auto it = std::search(buf.begin(), buf.end(), searcher);
        if (it != buf.end()) return pos + static_cast<uint64_t>(it - buf.begin());
        if (pos + want >= limit) break;
        pos += want - (kMarkerSize - 1);  // a marker may straddle the block boundary
        block = std::min<size_t>(block * 4, size_t{1} << 20);
    }
    return std::nullopt;
}

namespace {

// Reads up to n bytes at an offset; returns the count read.
using ReadAt = std::function<size_t(uint64_t, void*, size_t)>;

// Grows `end` over the file range [off, off + len); false when the range does not lie inside the
// file.
struct Extent {
    uint64_t fileSize;
    uint64_t end = 0;
    bool extend(uint64_t off, uint64_t len) {
        if (off > fileSize || len > fileSize - off) return false;
        end = std::max(end, off + len);
        return true;
    }
};

uint64_t ElfImageEnd(const ReadAt& read, uint64_t fileSize, std::span<const uint8_t> eh) {
    if (eh.size() < 6 || (eh[4] != 1 && eh[4] != 2) || (eh[5] != 1 && eh[5] != 2)) return 0;
    const bool is64 = eh[4] == 2;
    const bool big = eh[5] == 2;
    if (eh.size() < (is64 ? 64u : 52u)) return 0;  // not even a whole file header

    const uint64_t phoff = is64 ? Get(&eh[32], 8, big) : Get(&eh[28], 4, big);
    const uint64_t shoff = is64 ? Get(&eh[40], 8, big) : Get(&eh[32], 4, big);
    const uint64_t ehsize = Get(&eh[is64 ? 52 : 40], 2, big);
    const uint64_t phentsize = Get(&eh[is64 ? 54 : 42], 2, big);
    uint64_t phnum = Get(&eh[is64 ? 56 : 44], 2, big);
    const uint64_t shentsize = Get(&eh[is64 ? 58 : 46], 2, big);
    uint64_t shnum = Get(&eh[is64 ? 60 : 48], 2, big);
    const uint64_t minSh = is64 ? 64 : 40, minPh = is64 ? 56 : 32;

    Extent image{fileSize};
    if (!image.extend(0, ehsize)) return fileSize;
    if (shoff != 0) {
        if (shentsize < minSh) return fileSize;
        std::vector<uint8_t> sh(static_cast<size_t>(shentsize));
        if (shnum == 0) {  // extended numbering: the count is in section 0's size field
            if (read(shoff, sh.data(), sh.size()) != sh.size()) return fileSize;
            shnum = is64 ? Get(&sh[32], 8, big) : Get(&sh[20], 4, big);
        }
        if (shnum > fileSize / shentsize || !image.extend(shoff, shnum * shentsize)) return fileSize;
        std::vector<uint8_t> table(static_cast<size_t>(shnum * shentsize));
        if (read(shoff, table.data(), table.size()) != table.size()) return fileSize;
        for (uint64_t i = 0; i < shnum; ++i) {
            const uint8_t* s = table.data() + i * shentsize;
            const uint64_t type = Get(s + 4, 4, big);
            if (type == 0 || type == 8) continue;  // SHT_NULL, SHT_NOBITS take no file space
            const uint64_t off = is64 ? Get(s + 24, 8, big) : Get(s + 16, 4, big);
            const uint64_t size = is64 ? Get(s + 32, 8, big) : Get(s + 20, 4, big);
            if (!image.extend(off, size)) return fileSize;
        }
    }
    if (phoff != 0 && phnum != 0) {
        if (phentsize < minPh || phnum > fileSize / phentsize ||
            !image.extend(phoff, phnum * phentsize))
            return fileSize;
        std::vector<uint8_t> table(static_cast<size_t>(phnum * phentsize));
        if (read(phoff, table.data(), table.size()) != table.size()) return fileSize;
        for (uint64_t i = 0; i < phnum; ++i) {
            const uint8_t* p = table.data() + i * phentsize;
            const uint64_t off = is64 ? Get(p + 8, 8, big) : Get(p + 4, 4, big);
            const uint64_t size = is64 ? Get(p + 32, 8, big) : Get(p + 16, 4, big);
            if (!image.extend(off, size)) return fileSize;
        }
    }
    return image.end;
}

// PE (Windows programs): the MS-DOS header, whose e_lfanew leads to "PE\0\0", the COFF file
// header and the optional header (PE32 or PE32+), then the section table.
//
// The image is everything the program's own headers account for in the file: the headers
// (SizeOfHeaders and the section table), the raw data of every section, the certificate table
// (data directory 4, whose address is a file offset, not a virtual address; signing puts it after
// the sections), and the COFF symbol table with the string table behind it. The GNU linker writes
// those two after the last section of an unstripped program; they belong to the image, since a
// search that started before them would walk through symbol names. The end is the largest of these
// ends.
uint64_t PeImageEnd(const ReadAt& read, uint64_t fileSize, std::span<const uint8_t> dos) {
    constexpr size_t kDosHeader = 64, kCoffHeader = 20, kSectionHeader = 40, kSymbol = 18;
    if (dos.size() < kDosHeader) return 0;
    const uint64_t pe = Get(&dos[0x3C], 4, false);  // e_lfanew
    uint8_t signature[4];
    if (read(pe, signature, 4) != 4 || signature[0] != 'P' || signature[1] != 'E' ||
        signature[2] != 0 || signature[3] != 0)
        return 0;  // an MS-DOS program or some other file, not PE

    std::array<uint8_t, kCoffHeader> coff{};
    if (read(pe + 4, coff.data(), coff.size()) != coff.size()) return fileSize;
    const uint64_t sections = Get(&coff[2], 2, false);
    const uint64_t symbolTable = Get(&coff[8], 4, false);
    const uint64_t symbols = Get(&coff[12], 4, false);
    const uint64_t optionalSize = Get(&coff[16], 2, false);

    const uint64_t optionalAt = pe + 4 + kCoffHeader;
    std::vector<uint8_t> opt(static_cast<size_t>(optionalSize));
    if (optionalSize < 2 || read(optionalAt, opt.data(), opt.size()) != opt.size()) return fileSize;
    // Where the data directories start; NumberOfRvaAndSizes is the field before them.
    uint64_t directories = 0;
    switch (Get(&opt[0], 2, false)) {
        case 0x10B: directories = 96; break;   // PE32
        case 0x20B: directories = 112; break;  // PE32+
        default: return fileSize;
    }
    if (optionalSize < directories) return fileSize;
    const uint64_t headersSize = Get(&opt[60], 4, false);  // SizeOfHeaders
    const uint64_t directoryCount = Get(&opt[directories - 4], 4, false);

    Extent image{fileSize};
    if (!image.extend(0, headersSize) || !image.extend(0, optionalAt + optionalSize)) return fileSize;

    constexpr uint64_t kSecurity = 4;  // IMAGE_DIRECTORY_ENTRY_SECURITY
    if (directoryCount > kSecurity) {
        const uint64_t entry = directories + 8 * kSecurity;
        if (optionalSize < entry + 8) return fileSize;
        const uint64_t offset = Get(&opt[entry], 4, false), size = Get(&opt[entry + 4], 4, false);
        if (size != 0 && !image.extend(offset, size)) return fileSize;
    }

    const uint64_t tableAt = optionalAt + optionalSize;
    if (!image.extend(tableAt, sections * kSectionHeader)) return fileSize;
    std::vector<uint8_t> table(static_cast<size_t>(sections * kSectionHeader));
    if (read(tableAt, table.data(), table.size()) != table.size()) return fileSize;
    for (uint64_t i = 0; i < sections; ++i) {
        const uint8_t* s = table.data() + i * kSectionHeader;
        const uint64_t rawSize = Get(s + 16, 4, false), rawAt = Get(s + 20, 4, false);
        if (rawSize != 0 && !image.extend(rawAt, rawSize)) return fileSize;  // 0: no file data
    }

    if (symbolTable != 0) {
        const uint64_t stringsAt = symbolTable + symbols * kSymbol;
        if (!image.extend(symbolTable, symbols * kSymbol)) return fileSize;
        // The string table opens with its own size, those 4 bytes included. A symbol table that
        // ends the file has none.
        if (stringsAt < fileSize) {
            uint8_t size[4];
            if (read(stringsAt, size, 4) != 4) return fileSize;
            if (!image.extend(stringsAt, std::max<uint64_t>(Get(size, 4, false), 4))) return fileSize;
        }
    }
    return image.end;
}

uint64_t ImageEnd(const ReadAt& read, uint64_t fileSize) {
    std::array<uint8_t, 64> head{};
    const size_t got = read(0, head.data(), head.size());
    const std::span<const uint8_t> h(head.data(), got);
    if (got >= 4 && h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F')
        return ElfImageEnd(read, fileSize, h);
    if (got >= 2 && h[0] == 'M' && h[1] == 'Z') return PeImageEnd(read, fileSize, h);
    return 0;
}

}  // namespace

uint64_t ExecutableImageEnd(ProgramFile& file) {
    return ImageEnd([&](uint64_t off, void* buf, size_t n) { return file.read(off, buf, n); },
                    file.size());
}

uint64_t ExecutableImageEnd(std::span<const uint8_t> bytes) {
    return ImageEnd(
        [&](uint64_t off, void* buf, size_t n) -> size_t {
            if (off >= bytes.size()) return 0;
            size_t count = static_cast<size_t>(std::min<uint64_t>(n, bytes.size() - off));
            std::copy_n(bytes.data() + off, count, static_cast<uint8_t*>(buf));
            return count;
        },
        bytes.size());
}

namespace {

// The first package whose marker starts at or after `pos`.
SearchResult NextPackage(ProgramFile& file, uint64_t pos, const PackageMarkerBytes& marker,
                         PackageLocation& where) {
    if (pos >= file.size()) return SearchResult::NotFound;
    // The window is tested while position + 8 is below the file size: a marker counts only when
    // at least 8 bytes follow it.
    const uint64_t limit = file.size() >= 8 ? file.size() - 8 : 0;
    bool readError = false;
    auto at = file.find(pos, limit, marker, readError);
    if (readError) return SearchResult::ReadError;
    if (!at) return SearchResult::NotFound;
    uint8_t nb[4];
    if (file.read(*at + kMarkerSize, nb, 4) != 4) return SearchResult::ReadError;
    where.marker = *at;
    where.n = ReadLe32(nb);
    return SearchResult::Found;
}

// Where the search for the package after `p` starts: right after its checksum.
uint64_t After(const PackageLocation& p) { return p.data() + p.n; }

}  // namespace

SearchResult FindPackage(ProgramFile& file, uint64_t start, unsigned index,
                         const PackageMarkerBytes& marker, PackageLocation& where) {
    if (index == 0) return SearchResult::NotFound;
    uint64_t pos = start;
    for (unsigned k = 1;; ++k) {
        const SearchResult r = NextPackage(file, pos, marker, where);
        if (r != SearchResult::Found || k == index) return r;
        pos = After(where);
    }
}

SearchResult ScanPackages(ProgramFile& file, uint64_t start, const PackageMarkerBytes& marker,
                          size_t maxCount, std::vector<PackageLocation>& found) {
    found.clear();
    uint64_t pos = start;
    while (found.size() < maxCount) {
        PackageLocation at;
        const SearchResult r = NextPackage(file, pos, marker, at);
        if (r != SearchResult::Found) return r;
        found.push_back(at);
        pos = After(at);
    }
    return SearchResult::NotFound;
}

bool PackageStillAt(ProgramFile& file, const PackageLocation& where,
                    const PackageMarkerBytes& marker) {
    std::array<uint8_t, kPackageHeaderSize> header;
    if (file.read(where.marker, header.data(), header.size()) != header.size()) return false;
    return std::equal(marker.begin(), marker.end(), header.begin()) &&
           ReadLe32(header.data() + kMarkerSize) == where.n;
}

}  // namespace isp
