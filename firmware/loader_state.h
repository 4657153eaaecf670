#pragma once
// What the package loader keeps for the life of the process.
#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "families/chip_kinds.h"
#include "firmware/package_index.h"

namespace isp {


inline constexpr size_t kWorkImageSize = 2145856;
inline constexpr size_t kSlotImageSize = 1266864;
inline constexpr int kSlotCount = 5;

struct ImageSlot {
    uint16_t type = 0;
    uint32_t n = 0;
    std::vector<uint8_t> image;  // plain image, at most kSlotImageSize bytes
};

// One package of the program file as it was unscrambled and checked, so that loading it again
// is a copy: the first package read at start-up (program entry and the first session load it
// again), then the package loaded last. A package whose stored checksum changed on disk is read
// anew.
struct UnscrambledPackage {
    std::string path;           // the program file it came from; empty = none kept
    PackageLocation at;         // where it lies there
    std::array<uint8_t, 4> checksum{};  // its stored checksum, read again at every load
    std::vector<uint8_t> image; // its n - 4 plain bytes
};

struct LoaderState {
    std::vector<uint8_t> workImage = std::vector<uint8_t>(kWorkImageSize, 0);
    std::array<ImageSlot, kSlotCount> slots{};
    int slotCount = 0;
    ChipKind chipKind = ChipKind::None;
    uint32_t packageLength = 0;   // N of the loaded image
    uint16_t programCursor = 0;   // 1-based package to load; 0 = none
    uint16_t chosenProgram = 0;
    uint16_t fileType = 0;
    uint16_t lastChosenType = 0;
    std::string identText;        // byte 0 type byte, byte 1 origin, then readable text
    uint8_t languageCode = 255;
    uint8_t clock24 = 1;          // clock flag of the image: 1 = 24 MHz, 0 = 12 MHz
    std::string loadedFileName;   // empty = nothing loaded
    std::vector<std::string> programList;  // kept sorted, duplicates allowed
    std::vector<std::string> packageList;  // in package order
    bool severalPrograms = false;
    bool readingDone = false;
    bool captionFrozen = false;
    bool overrideMode = false;
    std::bitset<512> setMember;   // the file carries a package of that set-member type
    std::string caption;          // the firmware caption as last set
    std::string versionText;      // " v..." or " ???" of the loaded image
    bool loadedFromSlot = false;
    PackageIndex packageIndex;    // where the packages of the program file lie, found at start-up
    UnscrambledPackage unscrambled;
};

}  // namespace isp
