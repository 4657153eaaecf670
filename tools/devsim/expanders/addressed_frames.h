#pragma once
// The addressed frame of the RS-485 bus, from the device's side:
//   FF FF, address high, address low, L = payload length + 1, FF, payload, check high, check low
// The check is a 16-bit add-and-rotate sum from 0x1357 over the address, L, FF and the payload.
// A device answers with the same frame around its own address; the host does not look at the
// first payload byte of an answer, so every answer starts with a status byte.
#include <cstdint>
#include <optional>
#include <vector>

namespace isp::devsim {

inline constexpr uint16_t kBusBroadcast = 1024;

uint16_t busFrameCheck(const uint8_t* p, size_t n);
std::vector<uint8_t> busFrame(uint16_t address, const std::vector<uint8_t>& payload);

// Collects received bytes into frames; a frame with a wrong check is dropped.
class BusFrameReader {
public:
    struct Frame {
        uint16_t address;
        std::vector<uint8_t> payload;
    };
    std::optional<Frame> push(uint8_t b);
    void reset() { acc_.clear(); }
    uint64_t badFrames() const { return bad_; }

private:
    std::vector<uint8_t> acc_;
    uint64_t bad_ = 0;
};

}  // namespace isp::devsim
