#include "engine/ispmod.h"

#include <cstring>

#include "firmware/package.h"

namespace isp {

namespace {

constexpr size_t kImageLength = kIspModLength - 4;
constexpr size_t kIdentOffset = kImageLength - 64;  // the classic kind's identification block
constexpr size_t kCodeLength = 6144;               // the module program; the rest stays erased

// The identification block: format 5, language 1, type 40, version and date, a 32-byte name.
void WriteIdentBlock(std::string& image) {
    uint8_t block[64];
    std::memset(block, 0xFF, sizeof block);
    block[0] = 5;
    block[1] = 1;
    block[2] = 0;
    block[3] = static_cast<uint8_t>(kIspModType);
    const char* dated = "1.09 2021-03-15 ";  // version, blank, date, blank (bytes 4..19)
    std::memcpy(block + 4, dated, 16);
    const char* name = "ISP MODULE UPDATE               ";  // 32 bytes
    std::memcpy(block + 20, name, 32);
    unsigned sum = 0;
    for (size_t i = 0; i <= 19; ++i) sum += block[i];
    block[52] = static_cast<uint8_t>(sum);
    std::memcpy(image.data() + kIdentOffset, block, sizeof block);
}

std::string BuildPlain() {
    std::string image(kImageLength, static_cast<char>(0xFF));
    // A module program of invented bytes from a fixed generator.
    uint32_t x = 0x1D872B41u;
    for (size_t i = 0; i < kCodeLength; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[i] = static_cast<char>(x & 0x7F);  // never one of the marker's bytes (all >= 0xA7)
    }
    WriteIdentBlock(image);
    return image;
}

std::string BuildResource() {
    const std::string plain = BuildPlain();
    std::string out(kImageLength + 4, '\0');
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    const uint32_t sum = ScrambleInto(reinterpret_cast<const uint8_t*>(plain.data()), dst, kImageLength);
    WriteLe32(dst + kImageLength, sum);
    return out;
}

}  // namespace

std::string IspModPlainImage() { return BuildPlain(); }

const std::string& IspModResource() {
    static const std::string resource = BuildResource();
    return resource;
}

}  // namespace isp
