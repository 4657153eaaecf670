// The program memory: erase (with its "." ticks), blank check, block writes with the corrupt and
// vanish faults, and block checks in the kind's reply form.
#include <algorithm>
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/isp_module/command_table.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {

// The reasons are tried in order and only the first failing one is logged. Kind 9 wants the opcode
// plus 0x0B, other kinds the opcode alone. The profile chooses which of the two opcodes is
// accepted.
void DeviceModel::cmdErase(const CommandRow&, const Bytes& p) {
    std::string op = "(0x" + hex2(p[0]) + ")";
    bool shape = k_.kind == 9 ? (p.size() == 2 && p[1] == 0x0B) : p.size() == 1;
    bool opcode = p[0] == (p_.newOpcodes() ? 0x8B : 0x6B);
    std::string why;
    if (!shape) why = "bad-form";
    else if (!opcode) why = "wrong-opcode";
    else if (unlockRequired() && unlockStage_ != 2) why = "locked";
    else if (keyLoadRequired() && !keysOk_) why = "no-keys";
    if (!why.empty()) {
        ++c_.refused;
        note("ERASE " + op + " refused " + why);
        reply({kNak}, replyTime());
        return;
    }
    // Saves the memory before the first change so the run command can hand the program back if a
    // module image arrived.
    keepProgram();
    // Only blocks firstBlock up to blocks-1 are blanked, so anything below firstBlock survives an
    // erase.
    std::fill(mem_.begin() + size_t(k_.firstBlock) * 128, mem_.begin() + size_t(k_.blocks) * 128, 0xFF);
    ++c_.erases;
    programmed_ = true;
    note("ERASE " + op + " ok");
    // Ticks start after the later of now and the busy time, plus the turnaround, and the ack waits
    // out the whole erase span.
    uint64_t from = std::max(t_.nowUs(), busyUntilUs_) + p_.turnaroundUs;
    uint64_t span = uint64_t(p_.eraseMs) * 1000;
    ticks(p_.eraseTicks, from, span);
    reply({kAck}, replyTime(span));
}

void DeviceModel::cmdBlank(const CommandRow&, const Bytes&) {
    ++c_.blankChecks;
    // bad stays equal to blocks while every block checked so far is all 0xFF, and the loop stops
    // at the first block that is not.
    uint32_t bad = k_.blocks;
    for (uint32_t b = k_.firstBlock; b < k_.blocks && bad == k_.blocks; ++b) {
        auto it = mem_.begin() + size_t(b) * 128;
        if (!std::all_of(it, it + 128, [](uint8_t x) { return x == 0xFF; })) bad = b;
    }
    // Tick count and time are scaled to the blocks checked before the first dirty block. E.g. step
    // 64 gives total 128, and with a range of 100 and the dirty block 25 past firstBlock, 32 ticks
    // are sent over a quarter of blankCheckMs.
    uint32_t total = std::min<uint32_t>(8192, (8192 + k_.blankCheckStep - 1) / k_.blankCheckStep);
    uint32_t range = k_.blocks - k_.firstBlock;
    uint32_t done = bad == k_.blocks ? range : bad - k_.firstBlock;
    // A range of 0 divides by 1 instead of 0.
    uint64_t span = uint64_t(p_.blankCheckMs) * 1000 * done / (range ? range : 1);
    uint32_t count = static_cast<uint32_t>(uint64_t(total) * done / (range ? range : 1));
    uint64_t from = std::max(t_.nowUs(), busyUntilUs_) + p_.turnaroundUs;
    ticks(count, from, span);
    bool blank = bad == k_.blocks;
    note(blank ? "BLANK +" : "BLANK - block=" + std::to_string(bad));
    reply({blank ? kAck : kNak}, replyTime(span));
}

// The data is always the last 128 bytes, after the opcode and address.
void DeviceModel::cmdWrite(const CommandRow&, const Bytes& p) {
    if (p.size() != 1 + size_t(k_.addressBytes) + 128) {
        ++c_.refused;
        note("WRITE bad-length " + std::to_string(p.size()));
        reply({kNak}, replyTime());
        return;
    }
    uint32_t addr = k_.decodeAddress(&p[1]);
    auto block = k_.blockOf(addr);
    std::string where = "addr=0x" + hexN(addr, 6);
    std::string why;
    // The address must decode to a block in the erasable range. The checks run in order and the
    // first failure names the refusal.
    if (!block || *block < k_.firstBlock || *block >= k_.blocks) why = "bad-address";
    else if (p[0] != (p_.newOpcodes() ? 0x83 : 0x23)) why = "wrong-opcode";
    else if (keyLoadRequired() && !keysOk_) why = "no-keys";
    if (!why.empty()) {
        ++c_.refused;
        note("WRITE " + (block ? "block=" + std::to_string(*block) + " " : std::string()) + where + " refused " + why);
        reply({kNak}, replyTime());
        return;
    }
    keepProgram();
    auto dst = mem_.begin() + size_t(*block) * 128;
    std::copy(p.end() - 128, p.end(), dst);
    bool corrupt = p_.faults.corruptAllWrites || p_.faults.corruptBlocks.count(*block);
    if (corrupt) {
        // The corruption fault flips the low bit of the block's first stored byte after the data
        // is copied.
        dst[0] ^= 0x01;
        ++c_.corruptedWrites;
    }
    ++c_.blockWrites;
    programmed_ = true;
    note("WRITE block=" + std::to_string(*block) + " " + where + (corrupt ? " ok corrupted" : " ok"));
    // The block is already stored when the device vanishes. The test is equality, so it fires
    // once, at exactly that write count, and no ack is sent.
    if (p_.faults.vanishAfterBlocks && c_.blockWrites == p_.faults.vanishAfterBlocks) {
        note("VANISH");
        state_ = DeviceState::Gone;
        t_.vanish();
        return;
    }
    reply({kAck}, replyTime(p_.writeBlockUs));
}

void DeviceModel::cmdCheck(const CommandRow&, const Bytes& p) {
    char letter = static_cast<char>(p[0]);
    // Unlike writes, a check of a bad length or address gets no reply at all. Any block that lies
    // inside memory may be checked, including those below firstBlock.
    if (p.size() != 1 + size_t(k_.addressBytes)) {
        note(std::string("CHECK ") + letter + " bad-length");
        return;
    }
    uint32_t addr = k_.decodeAddress(&p[1]);
    auto block = k_.blockOf(addr);
    if (!block || size_t(*block) * 128 + 128 > mem_.size()) {
        note(std::string("CHECK ") + letter + " addr=0x" + hexN(addr, 6) + " bad-address");
        return;
    }
    ++c_.blockChecks;
    auto r = blockCheckReply(k_, mem_.data() + size_t(*block) * 128, *block);
    note(std::string("CHECK ") + letter + " block=" + std::to_string(*block) + " addr=0x" + hexN(addr, 6) +
         " -> " + hexBytes(r));
    reply(r, replyTime());
}

}  // namespace isp::devsim
