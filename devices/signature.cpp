/*
 * Decodes a 64-byte identification block in one of six layouts into an identification text (type
 * byte, origin byte, then readable description), a type code and a language. When the block is
 * missing or invalid, the build is looked up by its identification checksum in the known-build
 * table instead. ParseSignature copies the block because Decode may rewrite one byte of it. Decode
 * checks the layout and its sum byte before it fills anything in. The language is taken from the
 * block when the layout states one; otherwise LanguageFromText searches the finished text.
 */
#include "devices/signature.h"

#include "devices/known_builds.h"

namespace isp {
namespace {

// The index is the language code that formats 4, 5 and 6 store and that LanguageFromText returns,
// so reordering the names changes the meaning of stored codes.
constexpr std::array<std::string_view, 25> kLanguageNames{
    "POLISH",    "ENGLISH", "UKRAINIAN", "RUSSIAN",  "GERMAN",     "SLOVAK",  "ITALIAN",
    "CZECH",     "HUNGARIAN", "DUTCH",   "IRELAND",  "NORWEGIAN",  "DANISH",  "ICELANDIC",
    "GREEK",     "FRENCH",  "SPANISH",   "PORTUGUESE", "FINNISH",  "SLOVENIAN", "SWEDISH",
    "TURKISH",   "ROMANIAN", "ESTONIAN", "BULGARIAN"};

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// Both bounds are inclusive, as in AllPrintable, Sum and Bytes, so (blk, 1, 4) covers four bytes.
bool AllDigits(const uint8_t* blk, size_t from, size_t to) {
    for (size_t i = from; i <= to; ++i)
        if (!IsDigit(blk[i])) return false;
    return true;
}

// Only control bytes below 0x20 fail; bytes 0x7F and above pass.
bool AllPrintable(const uint8_t* blk, size_t from, size_t to) {
    for (size_t i = from; i <= to; ++i)
        if (blk[i] < 0x20) return false;
    return true;
}

// The sum wraps modulo 256: "2.01" in bytes 1..4 gives 0x32+0x2E+0x30+0x31 = 0xC1, the value
// format 1 needs in byte 5.
uint8_t Sum(const uint8_t* blk, size_t from, size_t to) {
    unsigned s = 0;
    for (size_t i = from; i <= to; ++i) s += blk[i];
    return static_cast<uint8_t>(s);
}

// "d.dd" at offset o.
bool VersionAt(const uint8_t* blk, size_t o) {
    return IsDigit(blk[o]) && blk[o + 1] == '.' && IsDigit(blk[o + 2]) && IsDigit(blk[o + 3]);
}

// "d.dd yyyy-mm-dd" at offset o (15 bytes).
bool VersionDateAt(const uint8_t* blk, size_t o) {
    return VersionAt(blk, o) && blk[o + 4] == ' ' && AllDigits(blk, o + 5, o + 8) &&
           blk[o + 9] == '-' && AllDigits(blk, o + 10, o + 11) && blk[o + 12] == '-' &&
           AllDigits(blk, o + 13, o + 14);
}

// The result may hold any byte value, zero included, since the length is passed explicitly.
std::string Bytes(const uint8_t* blk, size_t from, size_t to) {
    return std::string(reinterpret_cast<const char*>(blk + from), to - from + 1);
}

// A type byte of 0 becomes an embedded zero character, so identification texts must be read by
// position (IdentOrigin, IdentTextBytes) and not as C strings.
std::string TextHead(uint8_t typeByte, uint8_t origin) {
    std::string t;
    t.push_back(static_cast<char>(typeByte));
    t.push_back(static_cast<char>(origin));
    return t;
}

// Decodes a valid block into description text, type code and stated language; false when any
// check fails. `stated` is kNoLanguage when the format states none (the name search decides).
bool Decode(std::array<uint8_t, kSignatureSize>& b, std::string& description, uint16_t& type,
            uint8_t& stated) {
    const uint8_t* blk = b.data();
    type = 0;
    stated = kNoLanguage;
    // Byte 0 selects the layout, and description is written only after every check of that layout
    // has passed.
    switch (blk[0]) {
        case 1:
            if (!VersionAt(blk, 1) || Sum(blk, 1, 4) != blk[5]) return false;
            description = Bytes(blk, 1, 4);
            return true;
        case 2:
            if (!VersionDateAt(blk, 1) || Sum(blk, 1, 15) != blk[16]) return false;
            description = Bytes(blk, 1, 15);
            return true;
        case 3:
        case 4: {
            // A zero in the last text byte is turned into a space in the local copy, so a text
            // ending in a zero byte still passes the printable check.
            if (b[49] == 0) b[49] = ' ';
            bool ok = VersionDateAt(blk, 2) && blk[17] == ' ' && AllPrintable(blk, 18, 49);
            if (blk[0] == 3) {
                ok = ok && Sum(blk, 1, 17) == blk[50];
            } else {
                // Format 4 folds its language byte into the check: if bytes 1..17 sum to 0x40 and
                // byte 50 is 1, byte 51 must be 0x41.
                ok = ok && static_cast<uint8_t>(Sum(blk, 1, 17) + blk[50]) == blk[51];
                stated = blk[50];
            }
            if (!ok) return false;
            description = Bytes(blk, 2, 49);
            type = blk[1];
            return true;
        }
        case 5:
            // The same zero-to-space rule applies at byte 51, the last text byte of this layout.
            if (b[51] == 0) b[51] = ' ';
            if (!VersionDateAt(blk, 4) || blk[19] != ' ' || !AllPrintable(blk, 20, 51) ||
                Sum(blk, 0, 19) != blk[52])
                return false;
            description = Bytes(blk, 4, 51);
            // The code is stored high byte first, so bytes 0x01, 0x06 give 262.
            type = static_cast<uint16_t>(blk[2] << 8 | blk[3]);
            stated = blk[1];
            return true;
        case 6:
            if (!AllDigits(blk, 4, 17) || !AllPrintable(blk, 18, 49) || Sum(blk, 0, 17) != blk[50])
                return false;
            // The 14 digits are regrouped with separators, so "12345678901234" becomes "1.23.456
            // 7890-12-34 ", followed by the 32 text bytes 18..49.
            description = Bytes(blk, 4, 4) + "." + Bytes(blk, 5, 6) + "." + Bytes(blk, 7, 9) + " " +
                          Bytes(blk, 10, 13) + "-" + Bytes(blk, 14, 15) + "-" + Bytes(blk, 16, 17) +
                          " " + Bytes(blk, 18, 49);
            type = static_cast<uint16_t>(blk[2] << 8 | blk[3]);
            stated = blk[1];
            return true;
        default:
            return false;
    }
}

}  // namespace

const std::array<std::string_view, 25>& LanguageNames() { return kLanguageNames; }

void ParseSignature(std::span<const uint8_t> block, std::string& text, uint16_t& typeCode,
                    uint8_t& language) {
    // The defaults are set before any check, so every early return leaves origin unknown, type
    // code 0 and no language.
    text = TextHead(0, kOriginUnknown) + "unknown";
    typeCode = 0;
    language = kNoLanguage;
    if (block.size() != kSignatureSize) return;

    // The copy is needed because Decode may replace a zero byte, while the caller's span is
    // read-only.
    std::array<uint8_t, kSignatureSize> b{};
    std::copy(block.begin(), block.end(), b.begin());
    std::string description;
    uint16_t type = 0;
    uint8_t stated = kNoLanguage;
    if (!Decode(b, description, type, stated)) return;

    // Formats 5 and 6 carry the low byte of the 16-bit code, formats 3 and 4 their type byte.
    text = TextHead(static_cast<uint8_t>(type & 0xFF), kOriginBlock) + description;
    typeCode = type;
    // The language comes last: the name search reads the finished text.
    language = stated;
    if (language == kNoLanguage) LanguageFromText(text, language);
}

void IdentifyFirmware(std::span<const uint8_t> block, uint16_t checksum, std::string& text,
                      uint8_t& language, uint8_t& clock24, uint16_t& typeCode) {
    // clock24 stays 1 for a valid block, a prototype and an unknown build; only a known build word
    // with bit 15 clear sets it to 0.
    clock24 = 1;
    language = kNoLanguage;
    if (!block.empty()) {
        ParseSignature(block, text, typeCode, language);
        // A block that fails to decode leaves origin unknown, so the checksum lookup runs next; by
        // then ParseSignature has already reset typeCode to 0.
        if (IdentOrigin(text) == kOriginBlock) return;
    }
    uint16_t word = LookupKnownBuild(checksum);
    if (word == kBuildPrototype) {
        text = TextHead(0, kOriginPrototype) + "prototype";
    } else if (word == kBuildUnknown) {
        text = TextHead(0, kOriginUnknown) + "unknown";
    } else {
        bool fast = (word & kClock24Bit) != 0;
        clock24 = fast ? 1 : 0;
        // For example, word 0x8959 gives type byte 0, origin 2 and "9.59 24MHz".
        text = TextHead(0, kOriginKnownBuild) + BuildWordText(word) + (fast ? " 24MHz" : " 12MHz");
    }
}

void LanguageFromText(std::string_view text, uint8_t& language) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Every name is tried and later matches overwrite earlier ones, so a text holding both
    // "POLISH" and "ENGLISH" yields 1 in whatever order they appear.
    for (size_t code = 0; code < kLanguageNames.size(); ++code)
        if (upper.find(kLanguageNames[code]) != std::string::npos)
            language = static_cast<uint8_t>(code);
}

std::string BuildWordText(uint16_t buildWord) {
    // Only the three low nibbles are read, so 0x8959 and 0x0959 both give "9.59".
    auto digit = [](unsigned nibble) { return nibble > 9 ? '?' : static_cast<char>('0' + nibble); };
    std::string t;
    t.push_back(digit(buildWord >> 8 & 0xF));
    t.push_back('.');
    t.push_back(digit(buildWord >> 4 & 0xF));
    t.push_back(digit(buildWord & 0xF));
    return t;
}

std::string IdentTextBytes(std::string_view text, size_t first, size_t count) {
    // substr would throw out_of_range for a start beyond the end, and its count is already clamped
    // to the text's end.
    if (first >= text.size()) return {};
    return std::string(text.substr(first, count));
}

}  // namespace isp
