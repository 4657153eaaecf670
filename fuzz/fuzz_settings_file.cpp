// The system-wide settings file, as its owner could write it: read without fault, and a warning
// never carries a value from the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("settings", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    isp::Settings s;
    isp::SettingsFileCheck check;
    check.requireRootOwner = false;
    const isp::SettingsFileResult r = isp::LoadSettingsFile(s, "/proc/self/fd/" + std::to_string(fd), check);
    if (r.warning.find('\n') != std::string::npos) std::abort();
    return 0;
}
