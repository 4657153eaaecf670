// Reply scheduling: every answer waits for the turnaround after the device is free, counts as a
// reply for the drop and garbage faults, and goes out at the device's rate (or the fault rate).
#include <algorithm>

#include "tools/devsim/device_model.h"

namespace isp::devsim {
namespace {
constexpr uint8_t kTick = '.';
}  // namespace

uint64_t DeviceModel::replyTime(uint64_t extraUs) {
    const uint64_t from = std::max(t_.nowUs(), busyUntilUs_);
    const uint64_t t = from + p_.turnaroundUs + extraUs;
    busyUntilUs_ = t;
    c_.delayUs += t - from;
    if (delaySink_) delaySink_(from, t);
    return t;
}

uint64_t DeviceModel::delayFromNow(uint64_t delayUs) {
    if (delayUs == 0) return 0;
    const uint64_t now = t_.nowUs();
    c_.delayUs += delayUs;
    if (delaySink_) delaySink_(now, now + delayUs);
    return delayUs;
}

void DeviceModel::emitAt(Bytes bytes, uint64_t atUs, uint32_t baud, char parity) {
    if (p_.faults.silent || bytes.empty()) return;
    if (p_.faults.replyBaud) baud = p_.faults.replyBaud;
    if (isExpander()) {
        // On the bus every answer is a frame around the expander's address, after a status byte.
        bytes.insert(bytes.begin(), 0x00);
        bytes = busFrame(static_cast<uint16_t>(p_.expander.address), bytes);
    }
    uint64_t now = t_.nowUs();
    t_.schedule(atUs > now ? atUs - now : 0, [this, bytes = std::move(bytes), baud, parity] {
        if (state_ == DeviceState::Gone) return;
        t_.send(bytes.data(), bytes.size(), baud, parity);
    });
}

void DeviceModel::reply(Bytes bytes, uint64_t atUs) { replyAt(std::move(bytes), atUs, baud_, parity_); }

void DeviceModel::replyAt(Bytes bytes, uint64_t atUs, uint32_t baud, char parity) {
    uint64_t ordinal = ++c_.replies;
    if (p_.faults.dropReplies.count(ordinal)) {
        ++c_.repliesDropped;
        note("DROPPED reply " + std::to_string(ordinal));
        return;
    }
    if (!p_.faults.garbage.empty() && p_.faults.garbageEvery && ordinal % p_.faults.garbageEvery == 0) {
        std::vector<uint8_t> g = p_.faults.garbage;
        g.insert(g.end(), bytes.begin(), bytes.end());
        bytes.swap(g);
    }
    emitAt(std::move(bytes), atUs, baud, parity);
}

void DeviceModel::ticks(uint32_t count, uint64_t fromUs, uint64_t spanUs) {
    if (count == 0) return;
    // At most 64 bursts, evenly spread; each burst carries its share of the dots.
    uint32_t bursts = std::min<uint32_t>(count, 64);
    uint32_t sent = 0;
    for (uint32_t i = 1; i <= bursts; ++i) {
        uint32_t upto = static_cast<uint32_t>(uint64_t(count) * i / bursts);
        emitAt(std::vector<uint8_t>(upto - sent, kTick), fromUs + spanUs * i / (bursts + 1), baud_, parity_);
        sent = upto;
    }
}

}  // namespace isp::devsim
