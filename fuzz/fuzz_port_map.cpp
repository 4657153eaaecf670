// The port map file's text: only "COMn=/absolute/path" entries come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/posix/serial_posix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& [name, device] : isp::ParsePortMap(text)) {
        // A name passes only as "COM" plus one to three more characters (4 to 6 in all); the check
        // does not require those characters to be digits.
        if (name.size() < 4 || name.compare(0, 3, "COM") != 0 || name.size() > 6) std::abort();
        if (device.empty() || device[0] != '/') std::abort();
    }
    return 0;
}
