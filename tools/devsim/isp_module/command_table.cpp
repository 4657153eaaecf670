// The ISP module's command table: one row per command form, from the opcode byte (and where it
// matters the payload length, fixed operands or a device-side condition) to the handler and its
// row data. command() only looks a checked frame's payload up here.
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/isp_module/command_table.h"
#include "tools/devsim/model/byte_text.h"
#include "tools/devsim/options/option_memory.h"

namespace isp::devsim {

const DeviceModel::CommandRow DeviceModel::kCommandTable[] = {
    // opcode length operands condition handler log line answer
    // Link: cipher sync, time budget, speed change, run.
    {0xC4, 5, {}, nullptr, &DeviceModel::cmdSync, {}, {}},
    {0x8A, 3, {}, nullptr, &DeviceModel::cmdTimeBudget, {}, {}},
    {0x5A, 2, "\x08", nullptr, &DeviceModel::cmdFixedAnswer, "BUDGET 5A08", "+"},
    {':', 3, {}, nullptr, &DeviceModel::cmdSpeed, {}, {}},
    {0xF4, kAnyLength, {}, nullptr, &DeviceModel::cmdRun, {}, {}},
    // Identification.
    {'Y', 1, {}, nullptr, &DeviceModel::cmdIdentY, {}, {}},
    {'W', 1, {}, nullptr, &DeviceModel::cmdIdentW, {}, {}},
    {'L', 3, "\x80\xFF", &DeviceModel::answersChipId, &DeviceModel::cmdChipId, {}, {}},
    {0xDD, 1, {}, nullptr, &DeviceModel::cmdRegion, {}, {}},
    // Keys and unlock pairs.
    {0x28, 9, {}, nullptr, &DeviceModel::cmdKeys, {}, {}},
    {0x54, 9, {}, nullptr, &DeviceModel::cmdKeys, {}, {}},
    {0x28, kAnyLength, {}, nullptr, &DeviceModel::cmdUnlock, {}, {}},
    {0x54, kAnyLength, {}, nullptr, &DeviceModel::cmdUnlock, {}, {}},
    {0xCC, 5, {}, nullptr, &DeviceModel::cmdUnlock, {}, {}},
    // Memory: erase, blank check, write, block checks.
    {0x6B, kAnyLength, {}, nullptr, &DeviceModel::cmdErase, {}, {}},
    {0x8B, kAnyLength, {}, nullptr, &DeviceModel::cmdErase, {}, {}},
    {0x95, 1, {}, nullptr, &DeviceModel::cmdBlank, {}, {}},
    {0x23, kAnyLength, {}, nullptr, &DeviceModel::cmdWrite, {}, {}},
    {0x83, kAnyLength, {}, nullptr, &DeviceModel::cmdWrite, {}, {}},
    {'L', kAnyLength, {}, nullptr, &DeviceModel::cmdCheck, {}, {}},
    {'C', kAnyLength, {}, nullptr, &DeviceModel::cmdCheck, {}, {}},
    // Finishing and option bytes.
    {'2', 1, {}, nullptr, &DeviceModel::cmdFixedAnswer, "FINISH 32", "+"},
    {0xCC, 3, "\x56\xAE", nullptr, &DeviceModel::cmdFixedAnswer, "FINISH CC56AE", "+"},
    {0xCC, 9, "\x23\x01\x67\x45\xAB\x89\xEF\xCD", nullptr, &DeviceModel::cmdFixedAnswer, "FINISH CC-KEYS", "+"},
    {0x1D, 2, {}, nullptr, &DeviceModel::cmdOption, {}, {}},
    {0x38, 2, {}, nullptr, &DeviceModel::cmdOption, {}, {}},
    {0x36, 2, {}, nullptr, &DeviceModel::cmdOption, {}, {}},
    {'5', 1, {}, &DeviceModel::answersOptionRead, &DeviceModel::cmdFixedAnswer, "OPTION 35", "\x05\xAE\x82"},
    // Option registers of the kinds that have them (options/option_memory.cpp).
    {0x31, 7, {}, &DeviceModel::hasOptionArea, &DeviceModel::cmdOptionPrepare, {}, {}},
    {'5', 1, {}, &DeviceModel::hasOptionArea, &DeviceModel::cmdOptionRead, {}, {}},
    {'4', kAnyLength, {}, &DeviceModel::hasOptionArea, &DeviceModel::cmdOptionLift, {}, {}},
    {'3', kAnyLength, {}, &DeviceModel::hasOptionArea, &DeviceModel::cmdOptionWrite, {}, {}},
    {0xA0, 1, {}, &DeviceModel::hasLockBytes, &DeviceModel::cmdLockRead, {}, {}},
    {0xB1, 1, {}, &DeviceModel::hasLockBytes, &DeviceModel::cmdLockRead, {}, {}},
    {0xA1, 1, {}, &DeviceModel::hasLockBytes, &DeviceModel::cmdLockWrite, {}, {}},
    {0xA2, 1, {}, &DeviceModel::hasLockBytes, &DeviceModel::cmdLockWrite, {}, {}},
    {0xA3, 1, {}, &DeviceModel::hasLockBytes, &DeviceModel::cmdLockWrite, {}, {}},
    {0xB2, 1, {}, &DeviceModel::hasLockBytes, &DeviceModel::cmdLockWrite, {}, {}},
    {0xB3, 1, {}, &DeviceModel::hasLockBytes, &DeviceModel::cmdLockWrite, {}, {}},
    {0xB0, 1, {}, &DeviceModel::hasSixLocks, &DeviceModel::cmdSixLockRead, {}, {}},
    {0xB1, 23, {}, &DeviceModel::hasSixLocks, &DeviceModel::cmdSixLockWrite, {}, {}},
    {0xA4, 1, {}, &DeviceModel::hasOptionKey, &DeviceModel::cmdProtectionState, {}, {}},
    {0xA5, 9, "\x3B\x2A\x19\x08\x7F\x6E\x5D\x4C", &DeviceModel::hasOptionKey, &DeviceModel::cmdOptionKey, {}, {}},
};

const DeviceModel::CommandRow* DeviceModel::findCommand(const Bytes& p) const {
    for (const CommandRow& row : kCommandTable)
        if (row.matches(*this, p)) return &row;
    return nullptr;
}

// The length of an any-length command as this chip's module builds it; 0 when only the bytes can
// tell (the command ends at its last non-zero byte).
size_t DeviceModel::ownLength(uint8_t opcode) const {
    switch (opcode) {
    case 0x23: case 0x83: return 1 + size_t(k_.addressBytes) + 128;
    case 'L': case 'C': return 1 + size_t(k_.addressBytes);
    case 0x6B: case 0x8B: return k_.kind == 9 ? 2 : 1;
    case 0xF4: return 1;
    case '3': return optionMemoryOf(k_.kind).form == OptionForm::Paired ? 15 : 8;
    default: return 0;
    }
}

size_t DeviceModel::commandLength(const Bytes& padded) const {
    if (padded.empty()) return 0;
    size_t used = padded.size();  // up to the last non-zero byte
    while (used > 1 && padded[used - 1] == 0) --used;
    for (const CommandRow& row : kCommandTable) {
        if (row.opcode != padded[0]) continue;
        size_t n = row.length != kAnyLength ? size_t(row.length) : ownLength(row.opcode);
        if (n == 0) n = used;
        if (n < used || n > padded.size()) continue;  // the rest must be padding
        if (row.matches(*this, Bytes(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(n)))) return n;
    }
    return used;
}

void DeviceModel::command(const Bytes& p) {
    ++c_.commands[p[0]];
    if (const CommandRow* row = findCommand(p)) return (this->*row->handler)(*row, p);
    note("UNKNOWN 0x" + hex2(p[0]) + " len=" + std::to_string(p.size()));
}

}  // namespace isp::devsim
