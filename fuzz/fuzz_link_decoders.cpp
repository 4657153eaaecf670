// The receive decoders of the serial and USB families, fed with arbitrary bytes: ASCII-hex,
// addressed, framed USB and plain USB (FUZZ_DECODER selects one per target). Whatever arrives,
// a decoder stays inside its buffers and delivers no more bytes than its ring can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/frames.h"
#include "link/link_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    isp::LinkState s;
    if (size > 0) {
        s.targetAddress = static_cast<uint16_t>(data[0] << 8 | (size > 1 ? data[1] : 0));
        s.framedMode = (data[0] & 1) != 0;
    }
#if FUZZ_DECODER <= 1
    for (size_t i = 0; i < size; ++i) {
#if FUZZ_DECODER == 0
        isp::frames::DecodeAsciiHex(s, data[i]);
#else
        isp::frames::DecodeAddressed(s, data[i]);
#endif
        // Take a byte now and then, as the waits do.
        uint8_t b;
        if ((data[i] & 7) == 0) (void)isp::frames::RingPop(s, b);
    }
#else
    // Reports: one length byte, then that many bytes (the first is the report number).
    for (size_t at = 0; at < size;) {
        const size_t len = data[at++];
        const size_t n = len < size - at ? len : size - at;
        if (n == 0) continue;
#if FUZZ_DECODER == 2
        isp::frames::HidFramedReport(s, data[at], data + at + 1, n - 1);
#else
        isp::frames::HidPlainReport(s, data[at], data + at + 1, n - 1);
#endif
        at += n;
    }
    if (s.hidRxPos > s.hidRxBuf.size()) std::abort();
#endif
    uint8_t b;
    size_t delivered = 0;
    while (isp::frames::RingPop(s, b)) {
        if (++delivered > s.rxRing.size()) std::abort();
    }
    return 0;
}
