// Identification: the module reply to "Y" in its forms, the 64-byte identification block with its
// sum, the chip ID and the region register bytes.
#include <algorithm>
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/isp_module/command_table.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {

// Answers in the layout of the profile's module form. The forms "Y", "W" and "v" end in a sum
// byte, "V" ends in complement check bytes, "Old" is fixed, and None sends nothing and only logs.
void DeviceModel::cmdIdentY(const CommandRow&, const Bytes&) {
    note("IDENT Y");
    std::string v = p_.moduleVersion;
    // The version is cut or padded to exactly four characters, e.g. "1.2" becomes "1.20" and
    // "10345" becomes "1034".
    v.resize(4, '0');
    std::vector<uint8_t> r;
    // Appends the low byte of the plain byte sum, e.g. a sum of 0x1F3 appends 0xF3.
    auto withSum = [&](std::vector<uint8_t> x) {
        unsigned s = 0;
        for (uint8_t b : x) s += b;
        x.push_back(static_cast<uint8_t>(s));
        return x;
    };
    // The "Y" and "V" forms carry both bytes of the module type, while "W" carries only the low
    // byte.
    uint8_t th = static_cast<uint8_t>(p_.moduleType >> 8), tl = static_cast<uint8_t>(p_.moduleType);
    uint8_t v1 = static_cast<uint8_t>(v[0]), v2 = static_cast<uint8_t>(v[1]), v3 = static_cast<uint8_t>(v[2]),
            v4 = static_cast<uint8_t>(v[3]);
    switch (p_.moduleForm) {
    case ModuleForm::Y: r = withSum({'Y', v1, v2, v3, v4, th, tl}); break;
    case ModuleForm::W: r = withSum({'W', v1, v2, v3, v4, tl}); break;
    case ModuleForm::v: r = withSum({'v', v1, v2, v3, v4}); break;
    case ModuleForm::V: {
        // An expander's check bytes change from reply to reply.
        const auto x0 = static_cast<uint8_t>(p_.vExtra[0] + (isExpander() ? c_.replies : 0));
        // The last two bytes are the bitwise complements of the two check bytes before them.
        r = {'V', v1, v2, v3, v4, th, tl, x0, p_.vExtra[1], static_cast<uint8_t>(~x0),
             static_cast<uint8_t>(~p_.vExtra[1])};
        break;
    }
    // Fixed bytes, whatever the profile's version.
    case ModuleForm::Old: r = {'1', '0', '3', 0x94}; break;
    case ModuleForm::None: return;
    }
    reply(r, replyTime());
}

// The profile's block wins over memory. Without one, 64 bytes at identOffset are used if they fit
// in memory, else the block stays all 0xFF. The 65th byte is the low byte of 13 plus all 64 bytes.
void DeviceModel::cmdIdentW(const CommandRow&, const Bytes&) {
    note("IDENT W");
    std::vector<uint8_t> r(64, 0xFF);
    if (p_.identBlock) {
        std::copy(p_.identBlock->begin(), p_.identBlock->end(), r.begin());
    } else if (size_t(k_.identOffset) + 64 <= mem_.size()) {
        std::copy_n(mem_.begin() + k_.identOffset, 64, r.begin());
    }
    unsigned s = 13;
    for (uint8_t b : r) s += b;
    r.push_back(static_cast<uint8_t>(s));
    reply(r, replyTime());
}

// When this is false, an 'L' payload falls through to the any-length 'L' row of the table and is
// treated as a block check.
bool DeviceModel::answersChipId() const { return p_.chipId || k_.addressBytes != 2; }

void DeviceModel::cmdChipId(const CommandRow&, const Bytes&) {
    // Without a profile ID, the ID is identChecksum over the last 128 bytes of the image.
    uint16_t id = p_.chipId ? *p_.chipId : identChecksum(mem_.data() + (k_.imageLength - 128), 128);
    note("CHIPID 0x" + hexN(id, 4));
    uint8_t h = static_cast<uint8_t>(id >> 8), l = static_cast<uint8_t>(id);
    // High byte, low byte, then their complements, e.g. 0x1234 answers 12 34 ED CB.
    reply({h, l, static_cast<uint8_t>(~h), static_cast<uint8_t>(~l)}, replyTime());
}

void DeviceModel::cmdRegion(const CommandRow&, const Bytes&) {
    // With no region set, the command is logged but gets no reply at all.
    if (!p_.region) {
        note("REGION none");
        return;
    }
    note("REGION");
    std::vector<uint8_t> r{'R', 'E', 'G'};
    r.insert(r.end(), p_.region->begin(), p_.region->end());
    r.push_back(0xAA);
    reply(r, replyTime());
}

}  // namespace isp::devsim
