/*
 * Strips the byte framing of a command frame, one byte per push: a lead-in of three or more 00
 * opens a frame, 00 55 inside it stands for a 00, and 00 69 closes it. After push returns Frame,
 * takeBody hands out the body; when it returns Broken, the parser has already reset itself.
 */
#include "tools/devsim/model/frame_parser.h"

namespace isp::devsim {

FrameParser::Step FrameParser::push(uint8_t b) {
    if (!inFrame_) {
        if (b == 0x00) {
            ++zeros_;
        } else if (zeros_ >= 3) {
            inFrame_ = true;
            pendingZero_ = false;
            body_.assign(1, b);
            zeros_ = 0;
        } else {
            zeros_ = 0;
        }
        return Step::Pending;
    }
    if (pendingZero_) {
        pendingZero_ = false;
        if (b == 0x55) {
            body_.push_back(0x00);
        } else if (b == 0x69) {
            inFrame_ = false;
            zeros_ = 0;
            return Step::Frame;
        } else {
            // 00 00 starts a new lead-in; anything else is a broken frame.
            reset();
            // Example: a 00 00 inside a frame counts as two lead-in zeros, so one more 00 followed
            // by a nonzero byte opens the next frame.
            if (b == 0x00) zeros_ = 2;
            return Step::Broken;
        }
    } else if (b == 0x00) {
        pendingZero_ = true;
        return Step::Pending;
    } else {
        body_.push_back(b);
    }
    if (body_.size() > 258) {
        reset();
        return Step::Broken;
    }
    return Step::Pending;
}

std::vector<uint8_t> FrameParser::takeBody() {
    std::vector<uint8_t> body;
    body.swap(body_);
    return body;
}

void FrameParser::reset() {
    zeros_ = 0;
    inFrame_ = false;
    pendingZero_ = false;
    body_.clear();
}

}  // namespace isp::devsim
