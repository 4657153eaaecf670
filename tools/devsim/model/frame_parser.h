#pragma once
// The framing of a command frame undone byte by byte: a lead-in of at least three 00, the body
// (length n, n payload bytes, two check bytes) with 0x55 after every 00 of it, and the end mark
// 00 69. The parser neither checks nor deciphers the body; the model does.
#include <cstdint>
#include <vector>

namespace isp::devsim {

class FrameParser {
public:
    enum class Step {
        Pending,  // nothing to do yet
        Frame,    // a body is complete: takeBody()
        Broken,   // a frame was dropped (bad stuffing or too long); the parser starts over
    };

    Step push(uint8_t b);
    std::vector<uint8_t> takeBody();
    void reset();

private:
    int zeros_ = 0;
    bool inFrame_ = false;
    bool pendingZero_ = false;
    std::vector<uint8_t> body_;
};

}  // namespace isp::devsim
