#include "firmware/program_file.h"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace isp {
namespace {

#ifdef _WIN32
int Seek(std::FILE* f, uint64_t off) { return _fseeki64(f, static_cast<__int64>(off), SEEK_SET); }
int SeekEnd(std::FILE* f) { return _fseeki64(f, 0, SEEK_END); }
int64_t Tell(std::FILE* f) { return _ftelli64(f); }
#else
int Seek(std::FILE* f, uint64_t off) { return fseeko(f, static_cast<off_t>(off), SEEK_SET); }
int SeekEnd(std::FILE* f) { return fseeko(f, 0, SEEK_END); }
int64_t Tell(std::FILE* f) { return ftello(f); }
#endif

uint64_t Get(const uint8_t* p, size_t n, bool bigEndian) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[bigEndian ? n - 1 - i : i]) << (8 * i);
    return v;
}

}  // namespace

ProgramFile::~ProgramFile() { close(); }

bool ProgramFile::open(const std::string& path) {
    close();
    f_ = std::fopen(path.c_str(), "rb");
    if (!f_) return false;
    int64_t end = SeekEnd(f_) == 0 ? Tell(f_) : -1;
    if (end < 0) {
        close();
        return false;
    }
    size_ = static_cast<uint64_t>(end);
    return true;
}

void ProgramFile::close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    size_ = 0;
}

size_t ProgramFile::read(uint64_t offset, void* buf, size_t n) {
    if (!f_ || n == 0 || Seek(f_, offset) != 0) return 0;
    return std::fread(buf, 1, n, f_);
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

uint64_t ImageEnd(const ReadAt& read, uint64_t fileSize) {
    std::array<uint8_t, 64> eh{};
    if (read(0, eh.data(), eh.size()) < 52 || eh[0] != 0x7F || eh[1] != 'E' || eh[2] != 'L' ||
        eh[3] != 'F')
        return 0;
    const bool is64 = eh[4] == 2;
    const bool big = eh[5] == 2;
    if ((eh[4] != 1 && eh[4] != 2) || (eh[5] != 1 && eh[5] != 2)) return 0;

    const uint64_t phoff = is64 ? Get(&eh[32], 8, big) : Get(&eh[28], 4, big);
    const uint64_t shoff = is64 ? Get(&eh[40], 8, big) : Get(&eh[32], 4, big);
    const uint64_t ehsize = Get(&eh[is64 ? 52 : 40], 2, big);
    const uint64_t phentsize = Get(&eh[is64 ? 54 : 42], 2, big);
    uint64_t phnum = Get(&eh[is64 ? 56 : 44], 2, big);
    const uint64_t shentsize = Get(&eh[is64 ? 58 : 46], 2, big);
    uint64_t shnum = Get(&eh[is64 ? 60 : 48], 2, big);
    const uint64_t minSh = is64 ? 64 : 40, minPh = is64 ? 56 : 32;

    uint64_t end = ehsize;
    auto extend = [&](uint64_t off, uint64_t len) {
        if (off > fileSize || len > fileSize - off) return false;
        end = std::max(end, off + len);
        return true;
    };

    if (shoff != 0) {
        if (shentsize < minSh) return fileSize;
        std::vector<uint8_t> sh(static_cast<size_t>(shentsize));
        if (shnum == 0) {  // extended numbering: the count is in section 0's size field
            if (read(shoff, sh.data(), sh.size()) != sh.size()) return fileSize;
            shnum = is64 ? Get(&sh[32], 8, big) : Get(&sh[20], 4, big);
        }
        if (shnum > fileSize / shentsize || !extend(shoff, shnum * shentsize)) return fileSize;
        std::vector<uint8_t> table(static_cast<size_t>(shnum * shentsize));
        if (read(shoff, table.data(), table.size()) != table.size()) return fileSize;
        for (uint64_t i = 0; i < shnum; ++i) {
            const uint8_t* s = table.data() + i * shentsize;
            const uint64_t type = Get(s + 4, 4, big);
            if (type == 0 || type == 8) continue;  // SHT_NULL, SHT_NOBITS take no file space
            const uint64_t off = is64 ? Get(s + 24, 8, big) : Get(s + 16, 4, big);
            const uint64_t size = is64 ? Get(s + 32, 8, big) : Get(s + 20, 4, big);
            if (!extend(off, size)) return fileSize;
        }
    }
    if (phoff != 0 && phnum != 0) {
        if (phentsize < minPh || phnum > fileSize / phentsize || !extend(phoff, phnum * phentsize))
            return fileSize;
        std::vector<uint8_t> table(static_cast<size_t>(phnum * phentsize));
        if (read(phoff, table.data(), table.size()) != table.size()) return fileSize;
        for (uint64_t i = 0; i < phnum; ++i) {
            const uint8_t* p = table.data() + i * phentsize;
            const uint64_t off = is64 ? Get(p + 8, 8, big) : Get(p + 4, 4, big);
            const uint64_t size = is64 ? Get(p + 32, 8, big) : Get(p + 16, 4, big);
            if (!extend(off, size)) return fileSize;
        }
    }
    return end;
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
