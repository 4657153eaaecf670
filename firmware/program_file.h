#pragma once
// Read access to the program file that carries the packages, and the package search.
//
// The packages lie after the executable image, and the search never looks inside the image. Its
// end comes from the program's headers:
//   ELF: the larger of the end of the section-header table and the end of the last section with
//        file contents (program segments are included too);
//   PE:  the largest of the end of the headers, the last section's raw data, the certificate table
//        and the COFF symbol and string tables that unstripped programs carry after the sections.
// A file that is neither (a package file kept beside the program, a test file) is searched from
// offset 0.
#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware/package.h"

namespace isp {

class ProgramFile {
public:
    ProgramFile() = default;
    ~ProgramFile();
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;

    bool open(const std::string& path);  // UTF-8 path; read-only, shared
    void close();
    bool isOpen() const { return f_.is_open(); }
    uint64_t size() const { return size_; }

    // Reads up to n bytes at offset; returns the count read (less than n at the end of the file or
    // on a read error).
    size_t read(uint64_t offset, void* buf, size_t n);

    // Offset of the first whole copy of the marker that starts at or after `from` and ends at or
    // before `limit`; nullopt when there is none. Reads in growing blocks, never byte by byte.
    // readError is set when a read came up short inside the file.
    std::optional<uint64_t> find(uint64_t from, uint64_t limit, const PackageMarkerBytes& marker,
                                 bool& readError);

private:
    std::ifstream f_;
    uint64_t size_ = 0;
};

// End of the executable image for an ELF or PE file; 0 for any other file, which includes a file
// too short for the ELF file header and an MZ file whose e_lfanew does not lead to "PE\0\0".
// Inconsistent headers after that (cut short, or pointing past the end of the file) give the file
// size: nothing is searched.
uint64_t ExecutableImageEnd(ProgramFile& file);
// The same for a file held in memory.
uint64_t ExecutableImageEnd(std::span<const uint8_t> bytes);

// Finds package `index` (1-based) the way the loader numbers them: the search starts at `start`;
// after a package is found, the search for the next one starts right after its checksum. A marker
// counts only when at least 8 bytes follow it in the file.
SearchResult FindPackage(ProgramFile& file, uint64_t start, unsigned index,
                         const PackageMarkerBytes& marker, PackageLocation& where);

// Walks the packages from `start` with the rules of FindPackage, once, keeping at most maxCount
// locations in `found` (package k in found[k - 1]). Returns what ended the walk: NotFound at the
// end of the packages (or after maxCount), ReadError when a read came up short; FindPackage gives
// that result for every index past the last one found.
SearchResult ScanPackages(ProgramFile& file, uint64_t start, const PackageMarkerBytes& marker,
                          size_t maxCount, std::vector<PackageLocation>& found);

// True when the marker and the length of `where` are still at its offset: the file may have
// changed since the walk that found it. A short read gives false.
bool PackageStillAt(ProgramFile& file, const PackageLocation& where,
                    const PackageMarkerBytes& marker);

}  // namespace isp
