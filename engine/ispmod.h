#pragma once
// The built-in ISP-module image: the "Data" resource "ISPMOD" that replaces the file's program
// when a device's ISP module must be updated first. Stored like a package image: the scrambled
// image (N - 4 bytes) followed by the 4-byte checksum.
#include <cstdint>
#include <string>

namespace isp {

inline constexpr const char* kIspModName = "ISPMOD";
inline constexpr uint32_t kIspModLength = 32772;  // N: the classic chip kind
inline constexpr uint16_t kIspModType = 40;
inline constexpr const char* kIspModVersion = "1.09";

// The resource bytes as the program carries them (N - 4 scrambled bytes + checksum).
const std::string& IspModResource();
// The plain image (N - 4 bytes), for tests and tools.
std::string IspModPlainImage();

}  // namespace isp
