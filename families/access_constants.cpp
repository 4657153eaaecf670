#include "families/access_constants.h"

#include <initializer_list>
#include <utility>

#include "families/type_set.h"
#include "families/type_sets.h"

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

struct Default {
    TypeSet types;      // every type gets the value under its own name
    std::string_view suffix;  // "" for the entry string, else ".request", ".reply", ".fixed", ...
    Bytes value;
};

std::vector<Default> Defaults() {
    return {
        // 16 printable characters.
        {{1}, "", Printable("RHtUVQcDMpg0TMkx")},
        {{58}, "", Printable("pdzPaEMM1ZA7V0Fh")},
        {{3, 8}, "", Printable("HVJWDB!t2hWdQ=ZU")},
        {{11}, "", Printable("EOS47WgjKCu%0xxK")},
        {{13}, "", Printable("hg5QjWV1mKaUyvBP")},
        {{18}, "", Printable("s0jSO2Jkf08*MMF1")},
        {{12, 25}, "", Printable("*ulMM-Cw3XVy27dF")},
        {{27, 28, 33, 34, 36, 40, 41, 61}, "", Printable("anUrOSE@62@chn4x")},
        {{29, 30, 37, 42}, "", Printable("de=Jg1Kza5KxxGWf")},
        {{19}, ".second", Printable("%m7aSz7NRS@*Otv7")},
        // 14 printable characters and CR LF.
        {{5}, "", Printable("m14QhoxhLPA=bQ\r\n")},
        // 15 printable characters (the device type code follows as one byte).
        {{47, 48}, "", Printable("vmaQtKnP%VSGVBr")},
        // 18 bytes.
        {{46}, "", Printable("syHZytfqY@6K1Qja#w")},
        // 8 characters each followed by 0xFF.
        {{6}, "", NameForm("!97TPNbp")},
        {{57}, "", NameForm("w!IMlvdp")},
        {{9}, "", NameForm("EFUV@2fs")},
        {{19}, "", NameForm("sj%LnZ5=")},
        {{56}, "", NameForm("5y4SXvE9")},
        {{104}, "", NameForm("6e9cpCGy")},
        {{66}, "", NameForm("SuIb9OZi")},
        {{254}, "", NameForm("pAwBp-3G")},
        {{255}, "", NameForm("q*oRGrB5")},
        {{kType199Direct}, "", NameForm("gT3w@Ry6")},  // code 199 driven directly
        // Two-byte code.
        {{24, 86}, "", Bytes{0x5C, 0xA7}},
        // Four 0xFF, then three command bytes.
        {{10}, "", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x05, 0x02}},
        // Challenge: request, expected reply, fixed bytes.
        {{7}, ".request", Bytes{0xA5, 0x3C, 0x96, 0x0F, 0x71, 0xE2, 0x4D, 0xB8, 0x1A}},
        {{7}, ".reply", Bytes{0x5A, 0xC3, 0x69, 0xF0, 0x8E, 0x1D, 0xB2, 0x47, 0xE5}},
        {{7}, ".fixed", Bytes{0x3E, 0x81, 0x5B, 0xC6, 0x27, 0x94}},
        // Receiver cards: the command, its uppercase alternative, and the card's replies.
        {{14, 15, 16, 20, 59, 60}, ".command", Printable("upd")},
        {{14, 15, 16, 20, 59, 60}, ".alt", Printable("UPD")},
        {{14, 15, 16, 20, 59, 60}, ".reply", Printable("ok")},
        {{14, 15, 16, 20, 59, 60}, ".altreply", Printable("OK")},
        // 16-character start texts (sent with the word 0xFFF3).
        {{17}, "", Printable("KTK#87pcSAOogbhn")},
        {{31}, "", Printable("AS=eIiqb1jRoDpby")},
        {{32}, "", Printable("1A-o=chYKRHuamb%")},
        // Module names: 8 characters each followed by 0xFF; tried at 4800 bd.
        {{21}, "", NameForm("iOlZk2zr")},
        {{22}, "", NameForm("-3fG60E0")},
        {{23}, "", NameForm("X@UH8V%T")},
        {{49}, "", NameForm("jln-6x7D")},
        {{52}, "", NameForm("lkKksxzR")},
        {{92}, "", NameForm("mjn53l*a")},
        // Start texts of the modules at 115200 bd (65: 19200 bd).
        {{35}, "", Printable("Wp1E*lwrDm35bM2p")},
        {{65}, "", Printable("1mU3EpRchQtAL%UA")},
        {{102}, "", Printable("cfO@**3pVzJUGzkj")},
        {{103}, "", Printable("%XpovVHQqDlP3mu*")},
        {{123}, "", Printable("b8ym7lJ0TB9*fat!")},
        {{127}, "", Printable("FYb4kSKwkFrK=jlj")},
        // Attempts of the start-text entry: divisor, parity, start word high and low byte.
        {{21, 22, 23, 49, 52, 92}, ".attempts", Bytes{24, 'N', 0xFF, 0xB2, 24, 'E', 0xFF, 0xD9, 24, 'O', 0xFF, 0xEC}},
        {{35, 102, 103, 123, 127}, ".attempts", Bytes{1, 'N', 0xFF, 0xB2, 1, 'E', 0xFF, 0xD9, 1, 'N', 0xFF, 0xEC}},
        {{65}, ".attempts", Bytes{6, 'N', 0xFF, 0xB2, 6, 'E', 0xFF, 0xD9, 6, 'N', 0xFF, 0xEC}},
        // Module strings before the handshake.
        {{26}, "", Printable("qnGy7fV=bonCMtx%")},
        {{137}, "", Printable("i0zHslth@*9j3DnFlW")},
        {{63}, "", Printable("sZrPfvawNR3gKotu")},
        {{64}, "", Printable("-LvWR@3!@fwGmnHY")},
        {{157}, "", Printable("1xWonmJmHq!N")},
        {{158}, "", Printable("@7W5cW-CCIdS")},
        // Keypads and modules: the module request frames (8 bytes; 9 bytes for 95 and 129).
        {{94}, ".request", Bytes{0xC7, 0x01, 0x5E, 0x00, 0x02, 0x3B, 0x91, 0x6A}},
        {{95, 129}, ".request", Bytes{0xC7, 0x01, 0x5E, 0x00, 0x03, 0x3B, 0x91, 0x6A, 0x24}},
        // The 16-byte names of the keypads that take one.
        {{90}, "", NameForm("KzQ4rW8e")},
        {{93}, "", NameForm("b3Lx-Vn7")},
        {{112}, "", NameForm("Pq9@TmZ2")},
        {{126}, "", NameForm("h6Wc!s0D")},
        {{132}, "", NameForm("Y2nE%gR5")},
        {{143}, "", NameForm("uJ8aM=4t")},
        {{149}, "", NameForm("F5oV*k1B")},
        // The "ISP" challenge: the running key's start value and addend, and the module frames'
        // prefix of the two types that answer in frames.
        {{{53, 55}, {68, 75}, {83, 85}, 95, 118, 129, 134, 151}, ".keystart", Bytes{0x5B}},
        {{{53, 55}, {68, 75}, {83, 85}, 95, 118, 129, 134, 151}, ".keyadd", Bytes{0x2D}},
        {{95, 129}, ".prefix", Bytes{0xC7, 0x01, 0x5E, 0x00, 0x04, 0x19}},
        // Module frames and fixed strings sent without a wait.
        {{43}, "", Bytes{0xC7, 0x02, 0x71, 0x00, 0x06, 0xE3, 0x4A, 0x0D, 0x9C, 0x58, 0x21, 0xB6, 0x7F}},
        {{50}, "", Bytes{0xC7, 0x03, 0x40, 0x00, 0x09, 0x8B, 0x16, 0xD2, 0x5E, 0x33, 0xA1, 0x07, 0xCC, 0x64, 0x19, 0xF0}},
        {{62}, "", Bytes{0xC7, 0x03, 0x41, 0x00, 0x09, 0x8B, 0x16, 0xD2, 0x5E, 0x33, 0xA1, 0x07, 0xCC, 0x64, 0x1A, 0xEF}},
        {{87}, "", Printable("u$Rk7-Eq")},
        {{96}, "", Printable("W1m!Gd4@Lz0c")},
        {{98}, "", Printable("t9Q%Bn2-Hv6y")},
        {{130}, "", Printable("N4c=Ja8!Xp3r")},
        {{99}, "", Printable("rB7%kE2!sQ")},
        {{116}, "", Printable("#Start ISP now!\r")},
        // The alternating entry's module frames.
        {{135}, "", Bytes{0xC7, 0x04, 0x87, 0x00, 0x09, 0x52, 0xE8, 0x1B, 0x6D, 0xA0, 0x3F, 0x94, 0x07, 0xC5, 0x2A, 0x71}},
        {{140}, "", Bytes{0xC7, 0x04, 0x8C, 0x00, 0x09, 0x52, 0xE8, 0x1B, 0x6D, 0xA0, 0x3F, 0x94, 0x07, 0xC5, 0x2B, 0x70}},
        // USB module requests (105 and 262 as the devices define them), the network modules'
        // 13-byte request and their start command.
        {{105}, "", Bytes{0xA4}},
        {{262}, "", Bytes{0xA1, 0xA2, 0xA3, 0xA4}},
        {{141}, "", Bytes{0x5B, 0x2E, 0xC1, 0x74, 0x09, 0xD6, 0x3A, 0x8F}},
        {{142}, "", Bytes{0x6C, 0x13, 0xF8, 0x4A, 0x95, 0x27, 0xBE, 0x01, 0xD3, 0x58, 0x7F, 0x2C,
                          0xE6, 0x90, 0x4B, 0x35}},
        {{131, 144, 154}, "", Bytes{0x1F, 0x8A, 0x44, 0xC7, 0x02, 0x6E, 0xB9, 0x53, 0xDA, 0x17,
                                    0x70, 0xE5, 0x3C}},
        {{131, 144, 154}, ".start", Bytes{0x9E, 0x31, 0x5D, 0xA8}},
    };
}

}  // namespace

void AddAccessDefaults(Settings& s) {
    for (const Default& d : Defaults())
        d.types.forEach([&](DeviceTypeCode t) { s.access.emplace(access::Entry(t) + std::string(d.suffix), d.value); });
}

const Bytes& AccessBytes(const Settings& s, const std::string& name) {
    static const Bytes kEmpty;
    auto it = s.access.find(name);
    return it == s.access.end() ? kEmpty : it->second;
}

}  // namespace isp
