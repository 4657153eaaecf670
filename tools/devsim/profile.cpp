/*
 * Builds device profiles from a chip kind or a package length, and makes test data: the
 * serial-number derived value, format-5 identification blocks and pattern images. It also reads
 * image files. Unknown kinds fall back to the classic kind both when a profile is made and when
 * chip() is asked. makeImage clears the last seven bytes of option-area kinds, which the option
 * code later reads back as the delivery state. decodeImageFile passes plain files through
 * unchanged and unscrambles marked package files, checking their checksum.
 */
#include "tools/devsim/profile.h"

#include "tools/devsim/options/option_memory.h"

#include <algorithm>
#include <cstring>

namespace isp::devsim {

DeviceProfile DeviceProfile::forKind(int kind) {
    DeviceProfile p;
    // An unknown kind number becomes kClassicKind, so chip() always finds a kind for profiles
    // built here.
    p.kind = chipKind(kind) ? kind : kClassicKind;
    // The small parts finish their erase well inside the host's one-second acknowledgement window.
    if (p.kind == 29 || p.kind == kClassicKind) p.eraseMs = 500;
    return p;
}

DeviceProfile DeviceProfile::standardEntry(int kind, uint16_t type, uint32_t baud,
                                           std::vector<uint8_t> entryString) {
    DeviceProfile p = forKind(kind);
    p.typeCode = type;
    p.entryBauds = {baud};
    p.waitBaud = baud;
    p.entryString = std::move(entryString);
    p.requireWakeup = true;
    return p;
}

DeviceProfile DeviceProfile::forPackageLength(uint32_t n) {
    const ChipKindInfo* k = chipKindForPackageLength(n);
    return forKind(k ? k->kind : kClassicKind);
}

const ChipKindInfo& DeviceProfile::chip() const {
    const ChipKindInfo* k = chipKind(kind);
    return k ? *k : *chipKind(kClassicKind);
}

std::string DeviceProfile::effectiveReadyText() const {
    return readyText.empty() ? std::string(chip().readyText) : readyText;
}

std::string DeviceProfile::versionDigits() const {
    if (moduleForm == ModuleForm::Old) return "000";
    // Takes characters 0, 2 and 3 of "d.dd": "1.06" gives "106". Anything shorter than four
    // characters gives "000".
    if (moduleVersion.size() >= 4) return {moduleVersion[0], moduleVersion[2], moduleVersion[3]};
    return "000";
}

uint32_t serialDerivedValue(uint32_t v) {
    auto rotl1 = [](uint32_t x) { return (x << 1) | (x >> 31); };
    for (uint32_t i = 1; i <= 39; ++i) {
        // Only the low byte changes here, and any carry is dropped: v = 0x000000FF with i = 1
        // gives 0x00000000.
        v = (v & 0xFFFFFF00u) | ((v + i) & 0xFFu);
        v ^= v << 16;
        v = rotl1(v);
        v += v >> 16;
        v = rotl1(v);
    }
    return v;
}

std::array<uint8_t, 64> makeIdentBlock(uint16_t type, const std::string& version, const std::string& date,
                                        const std::string& name, uint8_t language) {
    std::array<uint8_t, 64> b;
    b.fill(0x20);
    b[0] = 5;
    b[1] = language;
    b[2] = static_cast<uint8_t>(type >> 8);
    b[3] = static_cast<uint8_t>(type);
    // The version is cut to 4 characters and the date to 10. Shorter inputs are padded with '0' up
    // to 15, so "1.06" and "2024-01-15" fill it exactly.
    std::string vd = version.substr(0, 4) + " " + date.substr(0, 10);  // 15 characters
    vd.resize(15, '0');
    std::memcpy(&b[4], vd.data(), 15);
    b[19] = ' ';
    for (size_t i = 0; i < 32; ++i) b[20 + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : ' ';
    unsigned sum = 0;
    for (int i = 0; i <= 19; ++i) sum += b[i];
    // Byte 52 is the low byte of the sum of bytes 0..19 (format, language, type, version and date,
    // space); the name in bytes 20..51 is not summed.
    b[52] = static_cast<uint8_t>(sum);
    for (int i = 53; i < 64; ++i) b[i] = 0xFF;
    return b;
}

std::vector<uint8_t> makeImage(const ChipKindInfo& k, const std::array<uint8_t, 64>* ident, uint32_t seed,
                               const std::set<uint32_t>& blankBlocks) {
    std::vector<uint8_t> img(k.imageLength);
    // Each byte is bits 16..23 of a linear congruential state derived from seed, so the same seed
    // always gives the same image.
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& c : img) {
        x = x * 1103515245u + 12345u;
        c = static_cast<uint8_t>(x >> 16);
    }
    for (uint32_t b : blankBlocks)
        if (size_t(b) * 128 + 128 <= img.size()) std::fill_n(img.begin() + b * 128, 128, 0xFF);
    if (ident && k.identOffset + 64 <= img.size()) std::copy(ident->begin(), ident->end(), img.begin() + k.identOffset);
    // The option bytes after the identification block hold the part's delivery state.
    const OptionForm options = optionMemoryOf(k.kind).form;
    if ((options == OptionForm::Paired || options == OptionForm::Plain) && img.size() >= 7)
        std::fill(img.end() - 7, img.end(), 0xFF);
    fillStoredTables(img, k);
    return img;
}

std::vector<uint8_t> decodeImageFile(const std::vector<uint8_t>& file, uint32_t* packageLength, std::string* error) {
    // The package marker: the sixteen largest primes below 256, rising.
    uint8_t marker[16];
    int m = 0;
    // Scans down from 255 and stores each prime from the end of the array backwards, so the marker
    // comes out rising.
    for (int v = 255; v > 1 && m < 16; --v) {
        bool prime = true;
        for (int d = 2; d * d <= v; ++d)
            if (v % d == 0) prime = false;
        if (prime) marker[15 - m++] = static_cast<uint8_t>(v);
    }
    if (file.size() < 20 || std::memcmp(file.data(), marker, 16) != 0) {
        // A plain image reports its size plus 4, the same relation as a package's N to its image
        // length.
        if (packageLength) *packageLength = static_cast<uint32_t>(file.size() + 4);
        return file;  // a plain image
    }
    uint32_t n = uint32_t(file[16]) | uint32_t(file[17]) << 8 | uint32_t(file[18]) << 16 | uint32_t(file[19]) << 24;
    // N counts the image bytes plus the 4-byte checksum. For N = 104 the file needs 124 bytes: 100
    // image bytes at 20..119 and the checksum at 120..123.
    if (n < 4 || file.size() < size_t(n) + 20) {
        if (error) *error = "package is truncated";
        return {};
    }
    std::vector<uint8_t> img(n - 4);
    uint32_t key = 0x5D2A9B17u, sum = 0xC4E3106Bu;
    auto rotl1 = [](uint32_t v) { return (v << 1) | (v >> 31); };
    // The key advances with the running sum, the index and the scrambled byte, so a changed byte
    // alters the decoding of every byte after it.
    for (uint32_t j = 0; j + 4 < n; ++j) {
        uint8_t c = file[20 + j];
        uint8_t p = static_cast<uint8_t>(c ^ (key & 0xFF));
        img[j] = p;
        sum = rotl1(sum + p);
        key = rotl1(key + sum);
        key = rotl1(key + j);
        key = rotl1(key + c);
    }
    size_t at = 16 + size_t(n);
    uint32_t stored = uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
                      uint32_t(file[at + 3]) << 24;
    // On a mismatch the result is empty and packageLength is left unchanged.
    if (stored != sum) {
        if (error) *error = "package checksum does not match";
        return {};
    }
    if (packageLength) *packageLength = n;
    return img;
}

}  // namespace isp::devsim
