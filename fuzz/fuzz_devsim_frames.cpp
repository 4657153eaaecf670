// The device simulator's frame parser, on whatever a host may send: bodies never exceed what a
// length byte can announce plus its check bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tools/devsim/model/frame_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    isp::devsim::FrameParser p;
    for (size_t i = 0; i < size; ++i) {
        if (p.push(data[i]) == isp::devsim::FrameParser::Step::Frame && p.takeBody().size() > 1 + 255 + 2)
            std::abort();
    }
    return 0;
}
