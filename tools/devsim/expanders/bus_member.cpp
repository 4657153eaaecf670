// An expander on the RS-485 bus: the bus scan, the ISP start and the run broadcast, and the ISP
// module's commands in addressed frames.
//
//   FD mask value   first scan: answered in the application when address & mask == value
//   FE mask value   second scan: the same, answered in ISP mode
//   A4              ISP start (to all, or to this address); no answer. A late expander misses the
//                   broadcast and starts only on its own.
//   F4              to all: leave ISP mode, no answer; to this address: the run command ("+")
//   anything else   to this address in ISP mode: the ISP module's command table
#include "tools/devsim/device_model.h"
#include "tools/devsim/expanders/addressed_frames.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {

void DeviceModel::expanderByte(uint8_t b) {
    const uint64_t bad = busReader_.badFrames();
    std::optional<BusFrameReader::Frame> frame = busReader_.push(b);
    if (busReader_.badFrames() != bad) {
        ++c_.badFrames;
        note("BADFRAME");
    }
    if (frame) expanderFrame(frame->address, frame->payload);
}

void DeviceModel::expanderFrame(uint16_t address, const Bytes& p) {
    const auto own = static_cast<uint16_t>(p_.expander.address);
    const bool toAll = address == kBusBroadcast;
    if (p.empty() || (!toAll && address != own)) return;
    const bool scan = p.size() == 5 && (p[0] == 0xFD || p[0] == 0xFE);
    if (scan && toAll) {
        const uint16_t mask = static_cast<uint16_t>(p[1] << 8 | p[2]);
        const uint16_t value = static_cast<uint16_t>(p[3] << 8 | p[4]);
        const bool wantIsp = p[0] == 0xFE;
        if ((own & mask) != value || wantIsp != (state_ == DeviceState::Isp)) return;
        ++c_.scanAnswers;
        note("SCAN " + hex2(p[0]) + " " + hexN(mask, 4) + " " + hexN(value, 4));
        reply({0x00, p[0]}, replyTime());
        return;
    }
    if (p.size() == 1 && p[0] == 0xA4) {
        if ((toAll && p_.expander.lateIsp) || state_ == DeviceState::Isp) return;
        note(toAll ? "ISP START (all)" : "ISP START");
        ++c_.entries;
        state_ = DeviceState::Isp;
        baud_ = p_.waitBaud;
        parity_ = 'N';
        cipherOn_ = false;
        unlockStage_ = 0;
        keysOk_ = false;
        keyBytes_.clear();
        programmed_ = false;
        return;
    }
    if (toAll) {
        if (p.size() == 1 && p[0] == 0xF4 && state_ == DeviceState::Isp) {
            note("RUN (all)");
            leaveIsp();
        }
        return;
    }
    if (state_ != DeviceState::Isp) return;
    command(p);
}

}  // namespace isp::devsim
