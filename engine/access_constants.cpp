#include "engine/access_constants.h"

#include <initializer_list>
#include <utility>

namespace isp {

namespace {

Bytes Printable(const char* text) {
    Bytes b;
    for (const char* p = text; *p; ++p) b.push_back(static_cast<uint8_t>(*p));
    return b;
}

// Eight characters, each followed by 0xFF: the 16-byte name form.
Bytes NameForm(const char* eight) {
    Bytes b;
    for (const char* p = eight; *p; ++p) {
        b.push_back(static_cast<uint8_t>(*p));
        b.push_back(0xFF);
    }
    return b;
}

std::vector<std::pair<std::string, Bytes>> Defaults() {
    using access::Entry;
    std::vector<std::pair<std::string, Bytes>> d = {
        // 16 printable characters.
        {Entry("1"), Printable("RHtUVQcDMpg0TMkx")},
        {Entry("58"), Printable("pdzPaEMM1ZA7V0Fh")},
        {Entry("3"), Printable("HVJWDB!t2hWdQ=ZU")},   // families 3 and 8
        {Entry("11"), Printable("EOS47WgjKCu%0xxK")},
        {Entry("13"), Printable("hg5QjWV1mKaUyvBP")},
        {Entry("18"), Printable("s0jSO2Jkf08*MMF1")},
        {Entry("12"), Printable("*ulMM-Cw3XVy27dF")},  // families 12 and 25
        {Entry("27"), Printable("anUrOSE@62@chn4x")},  // 27, 28, 33, 34, 36, 40, 41, 61
        {Entry("29"), Printable("de=Jg1Kza5KxxGWf")},  // 29, 30, 37, 42
        {Entry("19.second"), Printable("%m7aSz7NRS@*Otv7")},
        // 14 printable characters and CR LF.
        {Entry("5"), Printable("m14QhoxhLPA=bQ\r\n")},
        // 15 printable characters (the device type code follows as one byte).
        {Entry("47"), Printable("vmaQtKnP%VSGVBr")},   // families 47 and 48
        // 18 bytes.
        {Entry("46"), Printable("syHZytfqY@6K1Qja#w")},
        // 8 characters each followed by 0xFF.
        {Entry("6"), NameForm("!97TPNbp")},
        {Entry("57"), NameForm("w!IMlvdp")},
        {Entry("9"), NameForm("EFUV@2fs")},
        {Entry("19"), NameForm("sj%LnZ5=")},
        {Entry("56"), NameForm("5y4SXvE9")},
        {Entry("104"), NameForm("6e9cpCGy")},
        {Entry("66"), NameForm("SuIb9OZi")},
        {Entry("254"), NameForm("pAwBp-3G")},
        {Entry("255"), NameForm("q*oRGrB5")},
        // Two-byte code of 24 and 86.
        {Entry("24"), Bytes{0x5C, 0xA7}},
        // Family 10: four 0xFF, then three command bytes.
        {Entry("10"), Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x05, 0x02}},
        // Family 7 challenge: request, expected reply, fixed bytes.
        {access::kChallengeRequest, Bytes{0xA5, 0x3C, 0x96, 0x0F, 0x71, 0xE2, 0x4D, 0xB8, 0x1A}},
        {access::kChallengeReply, Bytes{0x5A, 0xC3, 0x69, 0xF0, 0x8E, 0x1D, 0xB2, 0x47, 0xE5}},
        {access::kChallengeFixed, Bytes{0x3E, 0x81, 0x5B, 0xC6, 0x27, 0x94}},
    };
    return d;
}

}  // namespace

void AddAccessDefaults(Settings& s) {
    for (auto& [name, bytes] : Defaults()) s.access.emplace(name, bytes);
}

const Bytes& AccessBytes(const Settings& s, const std::string& name) {
    static const Bytes kEmpty;
    auto it = s.access.find(name);
    return it == s.access.end() ? kEmpty : it->second;
}

}  // namespace isp
