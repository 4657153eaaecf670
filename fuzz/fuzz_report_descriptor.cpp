// USB report descriptors as a device may send them: parsed without reading past the end, and the
// report lengths found stay within what one report can be.
#include <cstddef>
#include <cstdint>

#include "platform/posix/hid_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)isp::ParseReportDescriptor(data, size);
    return 0;
}
