#include "platform/service_mode.h"

#include <string>

#ifdef _WIN32
#include <fstream>
#include <iterator>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace isp {

#ifdef _WIN32

bool ServiceMode(const Settings& settings, const MarkerTrust&) {
    std::ifstream f(settings.serviceMarkerPath, std::ios::binary);
    if (!f) return false;
    std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return content == settings.serviceMarkerContent;
}

#else

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool Untouchable(const struct stat& st, uint32_t owner) {
    return st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool DirectoryTrusted(const std::string& path, uint32_t owner) {
    auto slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && Untouchable(st, owner);
}

}  // namespace

bool ServiceMode(const Settings& settings, const MarkerTrust& trust) {
    const std::string& path = settings.serviceMarkerPath;
    const std::string& want = settings.serviceMarkerContent;
    if (path.empty()) return false;
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !Untouchable(st, trust.ownerUid))
        return false;
    if (static_cast<uint64_t>(st.st_size) != want.size()) return false;
    if (!DirectoryTrusted(path, trust.ownerUid)) return false;

    // Read one byte more than wanted: the content must end exactly where the wanted bytes do.
    std::string got(want.size() + 1, '\0');
    size_t have = 0;
    while (have < got.size()) {
        ssize_t r = ::read(fd.get(), got.data() + have, got.size() - have);
        if (r < 0) return false;
        if (r == 0) break;
        have += static_cast<size_t>(r);
    }
    return have == want.size() && got.compare(0, have, want) == 0;
}

#endif

}  // namespace isp
