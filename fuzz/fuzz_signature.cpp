// Signature decoding: any 64-byte block (and any checksum) must decode without fault, and a
// block that decodes keeps the invariants of the identification text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "devices/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The checksum below is read from bytes 64 and 65, so the input needs two bytes beyond the
    // signature block.
    if (size < isp::kSignatureSize + 2) return 0;
    std::span<const uint8_t> block(data, isp::kSignatureSize);
    std::string text;
    uint16_t type = 0;
    uint8_t language = 0;
    isp::ParseSignature(block, text, type, language);
    const uint8_t origin = isp::IdentOrigin(text);
    if (text.size() < 2 || text.size() > 255) std::abort();
    // Text that did not come from the block must leave type at 0 and language at 255; text from
    // the block starts with the low byte of the type.
    if (origin != isp::kOriginBlock && (type != 0 || language != 255)) std::abort();
    if (origin == isp::kOriginBlock && static_cast<uint8_t>(text[0]) != (type & 0xFF)) std::abort();

    const uint16_t checksum = static_cast<uint16_t>(data[64] << 8 | data[65]);
    uint8_t clock = 0;
    uint16_t passed = 1234;
    // An odd input size passes the block and an even size an empty span, so both ways of
    // identifying get exercised.
    isp::IdentifyFirmware(size & 1 ? block : std::span<const uint8_t>(), checksum, text, language,
                          clock, passed);
    if (clock > 1 || isp::IdentOrigin(text) > isp::kOriginBlock) std::abort();

    // The whole input is reused as free text for the language lookup and as data for the checksum
    // fold.
    isp::LanguageFromText(std::string(reinterpret_cast<const char*>(data), size), language);
    isp::IdentChecksum sum;
    sum.fold(std::span<const uint8_t>(data, size));
    (void)isp::BuildWordText(sum.value());
    return 0;
}
