/*
 * Builds and parses the bus's addressed frames. `busFrame` lays out the FF FF preamble, the header
 * and the payload, then appends a two-byte check that `busFrameCheck` computes over everything
 * after the preamble. `BusFrameReader::push` collects bytes one at a time, resynchronises on the
 * preamble and waits until the length byte gives the full size. It then either yields the address
 * and payload or counts a bad frame, and in both cases empties its buffer so the next frame starts
 * clean.
 */
#include "tools/devsim/expanders/addressed_frames.h"

namespace isp::devsim {

uint16_t busFrameCheck(const uint8_t* p, size_t n) {
    uint16_t v = 0x1357;
    for (size_t i = 0; i < n; ++i) {
        v = static_cast<uint16_t>(v + p[i]);
        // Each step adds the byte, then rotates the 16-bit sum left by one bit.
        v = static_cast<uint16_t>((v << 1) | (v >> 15));
    }
    return v;
}

std::vector<uint8_t> busFrame(uint16_t address, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f;
    f.reserve(payload.size() + 8);
    f.push_back(0xFF);
    f.push_back(0xFF);
    f.push_back(static_cast<uint8_t>(address >> 8));
    f.push_back(static_cast<uint8_t>(address));
    // L must fit one byte, so the payload has to stay under 255 bytes for L to describe it.
    f.push_back(static_cast<uint8_t>(payload.size() + 1));
    f.push_back(0xFF);
    for (uint8_t b : payload) f.push_back(b);
    const uint16_t c = busFrameCheck(f.data() + 2, f.size() - 2);
    f.push_back(static_cast<uint8_t>(c >> 8));
    f.push_back(static_cast<uint8_t>(c));
    return f;
}

std::optional<BusFrameReader::Frame> BusFrameReader::push(uint8_t b) {
    acc_.push_back(b);
    // Hunt for the start: two FF, and not a third one.
    while ((acc_.size() >= 2 && !(acc_[0] == 0xFF && acc_[1] == 0xFF)) ||
           (acc_.size() >= 3 && acc_[0] == 0xFF && acc_[1] == 0xFF && acc_[2] == 0xFF))
        acc_.erase(acc_.begin());
    if (acc_.size() < 7) return std::nullopt;
    // The frame is L+7 bytes long: 6 header bytes, L-1 payload bytes and 2 check bytes. For
    // example, L 3 gives 10 bytes with 2 payload bytes.
    const size_t total = size_t(acc_[4]) + 7;
    if (acc_.size() < total) return std::nullopt;
    // The check covers total-4 bytes from index 2: the address, L, FF and the payload.
    const uint16_t c = busFrameCheck(acc_.data() + 2, total - 4);
    std::optional<Frame> out;
    if (acc_[5] == 0xFF && acc_[4] >= 1 && acc_[total - 2] == (c >> 8) && acc_[total - 1] == (c & 0xFF)) {
        out = Frame{static_cast<uint16_t>(acc_[2] << 8 | acc_[3]),
                    std::vector<uint8_t>(acc_.begin() + 6, acc_.begin() + static_cast<long>(total) - 2)};
    } else {
        ++bad_;
    }
    acc_.clear();
    return out;
}

}  // namespace isp::devsim
