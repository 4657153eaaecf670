#pragma once
// Identification of a plain firmware image by its chip kind: the signature block at the kind's
// offset, and for the kinds without a guaranteed block the known-build checksum of the image's
// last 128 bytes.
#include <cstdint>
#include <span>
#include <string>

#include "firmware/package.h"

namespace isp {

struct ImageIdentity {
    std::string text;          // identification text: type byte, origin, readable text
    uint16_t typeCode = 0;     // decoded type code (0 = none)
    uint8_t language = 255;
    uint8_t clock24 = 1;
};

// image must hold at least row.imageLength() bytes.
ImageIdentity IdentifyImage(std::span<const uint8_t> image, const ChipKindRow& row);

// The version text the operator sees: " v" + the version for a known build or a valid block,
// " ???" otherwise, without trailing spaces.
std::string ImageVersionText(const std::string& identText);

}  // namespace isp
