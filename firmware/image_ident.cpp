/*
 * Reads what a firmware image says about itself: the signature block at the chip kind's offset,
 * and, for fallback kinds whose text did not come from a block, a known-build lookup using a
 * checksum of the image's last 128 bytes. Also turns the identification text into the version
 * string shown to the operator.
 */
#include "firmware/image_ident.h"

#include "devices/signature.h"

namespace isp {

ImageIdentity IdentifyImage(std::span<const uint8_t> image, const ChipKindRow& row) {
    ImageIdentity id;
    const uint32_t len = row.imageLength();
    // A shorter image returns the defaults: empty text, type 0, language 255 and clock flag 1.
    if (image.size() < len) return id;
    ParseSignature(image.subspan(row.identOffset, kSignatureSize), id.text, id.typeCode, id.language);
    if (row.fallback) {
        id.clock24 = 1;
        if (IdentOrigin(id.text) != kOriginBlock) {
            IdentChecksum sum;
            sum.fold(image.subspan(len - 128, 128));
            IdentifyFirmware(image.subspan(len - 192, kSignatureSize), sum.value(), id.text,
                             id.language, id.clock24, id.typeCode);
        }
    }
    return id;
}

std::string ImageVersionText(const std::string& identText) {
    std::string version = "???";
    const uint8_t origin = IdentOrigin(identText);
    if (origin == kOriginKnownBuild)
        version = "v" + IdentTextBytes(identText, 2, 4);
    else if (origin == kOriginBlock)
        version = "v" + IdentTextBytes(identText, 2, identText.size());
    while (!version.empty() && version.back() == ' ') version.pop_back();
    return " " + version;
}

}  // namespace isp
