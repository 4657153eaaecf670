// Link control: the sync that starts the link cipher, the time budget, the speed change and the
// run command that returns to the application.
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/isp_module/command_table.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {

void DeviceModel::cmdSync(const CommandRow&, const Bytes& p) {
    uint32_t sv = uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 24;
    cipher_ = LinkCipher(sv);
    cipherOn_ = true;
    ++c_.syncs;
    note("SYNC sv=0x" + hexN(sv, 8));
    reply({kAck}, replyTime());
}

void DeviceModel::cmdTimeBudget(const CommandRow&, const Bytes& p) {
    budget_ = static_cast<uint16_t>(-(int(p[1]) | int(p[2]) << 8));
    note("BUDGET n=" + std::to_string(budget_));
    reply({kAck}, replyTime());
}

void DeviceModel::cmdSpeed(const CommandRow&, const Bytes& p) {
    uint16_t word = static_cast<uint16_t>(p[1] | p[2] << 8);
    uint32_t rate = 0;
    for (auto& w : p_.speedWords)
        if (w.word == word) rate = w.baud;
    if (!rate) {
        ++c_.refused;
        note("SPEED 0x" + hexN(word, 4) + " unknown");
        reply({kNak}, replyTime());
        return;
    }
    note("SPEED 0x" + hexN(word, 4) + " -> " + std::to_string(rate));
    ++c_.speedChanges;
    const uint64_t ackAt = replyTime();
    reply({kAck}, ackAt);  // still at the old rate
    baud_ = rate;
    rateSwitchUntilUs_ = ackAt + p_.rateSwitchUs;
}

void DeviceModel::cmdRun(const CommandRow&, const Bytes&) {
    note("RUN");
    ++c_.runs;
    reply({kAck}, replyTime());
    takeModuleImage();
    leaveIsp();
    finishBySelf();
}

}  // namespace isp::devsim
