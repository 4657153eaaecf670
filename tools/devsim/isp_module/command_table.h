#pragma once
// The row type of the ISP module's command table and the bytes its handlers answer with. Only the
// files of isp_module/ include this.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/devsim/device_model.h"

namespace isp::devsim {

inline constexpr uint8_t kAck = '+';
inline constexpr uint8_t kNak = '-';
inline constexpr int kAnyLength = 0;  // CommandRow::length: any payload length

// One command form. A payload takes the first row whose opcode, length, operands and condition
// it meets; a payload that meets none is logged as unknown and not answered.
struct DeviceModel::CommandRow {
    using Handler = void (DeviceModel::*)(const CommandRow&, const Bytes&);
    using Condition = bool (DeviceModel::*)() const;

    uint8_t opcode;
    int length;                 // payload length with the opcode; kAnyLength: any
    std::string_view operands;  // bytes that must follow the opcode; empty: not checked
    Condition when;             // device-side condition; nullptr: always
    Handler handler;
    // Row data of the fixed answers (cmdFixedAnswer): the log line and the reply bytes.
    std::string_view logLine;
    std::string_view answer;

    bool matches(const DeviceModel& m, const Bytes& p) const {
        if (p[0] != opcode) return false;
        if (length != kAnyLength && p.size() != size_t(length)) return false;
        if (p.size() < 1 + operands.size()) return false;
        if (!std::equal(operands.begin(), operands.end(), p.begin() + 1,
                        [](char o, uint8_t b) { return static_cast<uint8_t>(o) == b; }))
            return false;
        return !when || (m.*when)();
    }
};

}  // namespace isp::devsim
