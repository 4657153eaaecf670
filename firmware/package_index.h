#pragma once
// Where the packages lie in the program file. The header of a package (marker and length N) is
// described here, the rest of the container in firmware/package.h, so that the loader state can
// keep the locations without the package code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace isp {

inline constexpr size_t kMarkerSize = 16;
inline constexpr size_t kPackageHeaderSize = kMarkerSize + 4;  // marker + N

struct PackageLocation {
    uint64_t marker = 0;  // file offset of the marker
    uint32_t n = 0;       // package length as stored
    uint64_t data() const { return marker + kPackageHeaderSize; }  // first scrambled byte
    bool operator==(const PackageLocation&) const = default;
};

enum class SearchResult { Found, NotFound, ReadError };

// The packages of one program file in package order, as one forward walk from the end of the
// executable image found them.
struct PackageIndex {
    std::string path;                       // the file walked; empty = not walked
    std::vector<PackageLocation> packages;  // package k is packages[k - 1]
    SearchResult end = SearchResult::NotFound;  // what the walk met after the last package
};

}  // namespace isp
