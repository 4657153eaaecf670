// The system-wide settings file, as its owner could write it: read without fault, and a warning
// never carries a value from the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/settings_file.h"

namespace {

// A plain file in a private folder, written afresh for every input and removed at exit. (A
// /proc/self/fd link to a memory file would not do: the settings file is never opened through a
// symbolic link.)
struct SettingsFolder {
    SettingsFolder() {
        char templ[] = "/tmp/isp-fuzz-settings-XXXXXX";
        if (::mkdtemp(templ)) {
            folder = templ;
            path = folder + "/isp.conf";
        }
    }
    ~SettingsFolder() {
        if (folder.empty()) return;
        ::unlink(path.c_str());
        ::rmdir(folder.c_str());
    }
    std::string folder, path;
};

const std::string& SettingsPath() {
    static const SettingsFolder settings;
    return settings.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = SettingsPath();
    if (path.empty()) return 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (!written) return 0;
    isp::Settings s;
    isp::SettingsFileCheck check;
    check.requireSystemOwner = false;
    const isp::SettingsFileResult r = isp::LoadSettingsFile(s, path, check);
    // The file itself is trusted: every input up to the size limit is read.
    if (!r.read && size <= (1u << 20)) std::abort();
    if (r.warning.find('\n') != std::string::npos) std::abort();
    return 0;
}
