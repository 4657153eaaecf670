// Access before erasing and writing: the key load ("(" with eight bytes, "T" with their
// complements) and the unlock pair of the device's kind or type, and which devices want them.
#include <algorithm>
#include <iterator>
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/isp_module/command_table.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {
namespace {

// Each vector is a whole payload, opcode included, and is compared with the received payload as a
// whole, so its length must match too.
struct UnlockPair {
    std::vector<uint8_t> first, second;
};
const UnlockPair kStdPair{{0x28, 0x45, 0x67, 0x01, 0x23}, {0x54, 0xCD, 0xEF, 0x89, 0xAB}};
const UnlockPair kKind4Pair{{0x28, 0xBF, 0xAE, 0x9D, 0x8C}, {0x54, 0x16, 0x15, 0x14, 0x13}};
const UnlockPair kCcPair{{0xCC, 0x23, 0x01, 0x67, 0x45}, {0xCC, 0xAB, 0x89, 0xEF, 0xCD}};
const UnlockPair kKind26Pair{{0x28, 0x60}, {0x54, 0xD0}};
const UnlockPair kType262Pair{{0x28, 0x8C, 0x9D, 0xAE, 0xBF}, {0x54, 0x13, 0x14, 0x15, 0x16}};

// The pair a device wants: by its type where the type has one, else by its chip kind.
struct TypeUnlock {
    uint16_t firstType, lastType;
    const UnlockPair* pair;
};
// Searched before the kind table, with inclusive type ranges, e.g. type 204 gets the standard pair
// whatever its kind.
const TypeUnlock kUnlockByType[] = {
    {262, 262, &kType262Pair},
    {201, 207, &kStdPair},
};
struct KindUnlock {
    int kind;
    const UnlockPair* pair;
};
const KindUnlock kUnlockByKind[] = {
    {1, &kStdPair}, {3, &kStdPair}, {6, &kStdPair}, {7, &kStdPair}, {8, &kStdPair}, {12, &kStdPair},
    {4, &kKind4Pair}, {2, &kCcPair}, {10, &kCcPair}, {26, &kKind26Pair},
};
// Types whose erase never waits for an unlock, whatever their kind.
const uint16_t kTypesWithoutUnlock[] = {26, 100, 105};

// A null result means the device has no unlock sequence: cmdUnlock then acks any unlock payload,
// and unlockRequired reports false unless the profile overrides it.
const UnlockPair* unlockPairFor(uint16_t type, int kind) {
    for (const TypeUnlock& row : kUnlockByType)
        if (type >= row.firstType && type <= row.lastType) return row.pair;
    for (const KindUnlock& row : kUnlockByKind)
        if (row.kind == kind) return row.pair;
    return nullptr;
}

}  // namespace

// The profile's setting overrides everything. Otherwise, listed types never need an unlock, and
// other devices need one exactly when a pair exists for their type or kind.
bool DeviceModel::unlockRequired() const {
    if (p_.requireUnlock) return *p_.requireUnlock;
    if (std::find(std::begin(kTypesWithoutUnlock), std::end(kTypesWithoutUnlock), p_.typeCode) !=
        std::end(kTypesWithoutUnlock))
        return false;
    return unlockPairFor(p_.typeCode, k_.kind) != nullptr;
}

bool DeviceModel::keyLoadRequired() const {
    if (p_.requireKeyLoad) return *p_.requireKeyLoad;
    // Only kind 29 and the classic kind can need a key load, and then only with a module form
    // other than Old whose version digits compare at or above "103".
    if (k_.kind != 29 && k_.kind != kClassicKind) return false;
    return p_.moduleForm != ModuleForm::Old && p_.versionDigits() >= "103";
}

// The 9-byte rows send "(" and "T" here, so the bytes after the opcode are always eight.
void DeviceModel::cmdKeys(const CommandRow&, const Bytes& p) {
    std::vector<uint8_t> bytes(p.begin() + 1, p.end());
    bool ok;
    if (p[0] == 0x28) {
        unsigned s = 0;
        for (uint8_t b : bytes) s += b;
        // For "(", the low byte of the sum must equal the kind's value, while other kinds accept
        // any bytes. A load also clears keysOk_, so every new "(" needs a new "T".
        int want = k_.kind == 29 ? 57 : k_.kind == kClassicKind ? 183 : -1;
        ok = want < 0 || int(s & 0xFF) == want;
        keyBytes_ = ok ? bytes : std::vector<uint8_t>{};
        keysOk_ = false;
        note(std::string("KEY ( ") + (ok ? "ok" : "bad"));
    } else {
        ok = keyBytes_.size() == 8;
        // "T" passes only after a good "(" and only if each byte is the complement of the stored
        // one, e.g. a stored 0x12 needs 0xED.
        for (size_t i = 0; ok && i < 8; ++i) ok = bytes[i] == static_cast<uint8_t>(~keyBytes_[i]);
        keysOk_ = ok;
        note(std::string("KEY T ") + (ok ? "ok" : "bad"));
    }
    if (!ok) ++c_.refused;
    reply({ok ? kAck : kNak}, replyTime());
}

// Each payload that is not the first half of the pair and is not the second half after stage 1
// drops back to stage 0 and is refused. A first half always restarts at stage 1. Erase accepts
// only stage 2.
void DeviceModel::cmdUnlock(const CommandRow&, const Bytes& p) {
    const UnlockPair* pair = unlockPairFor(p_.typeCode, k_.kind);
    bool ok = true;
    if (pair) {
        if (p == pair->first) unlockStage_ = 1;
        else if (unlockStage_ == 1 && p == pair->second) unlockStage_ = 2;
        else ok = false, unlockStage_ = 0;
    }
    note("UNLOCK " + hex2(p[0]) + (ok ? " ok" : " bad"));
    if (!ok) ++c_.refused;
    reply({ok ? kAck : kNak}, replyTime());
}

}  // namespace isp::devsim
