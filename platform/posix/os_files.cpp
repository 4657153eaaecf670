// The file services of a POSIX system (platform/os_files.h).
#include "platform/os_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace isp {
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

uid_t OwnerUid(FileOwner owner) { return owner == FileOwner::System ? 0 : ::geteuid(); }

// Owned by the trusted owner and not writable by group or others.
bool Untouchable(const struct stat& st, uid_t owner) {
    return st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool FolderTrusted(const std::string& path, uid_t owner) {
    struct stat st {};
    return ::stat(FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && Untouchable(st, owner);
}

}  // namespace

ProtectedFile ReadProtectedFile(const std::string& path, const ProtectedFileCheck& check) {
    ProtectedFile r;
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        // A symbolic link at the last component: ELOOP (EMLINK on some BSDs).
        r.status = errno == ENOENT || errno == ENOTDIR               ? ProtectedFileStatus::Missing
                   : errno == ELOOP || errno == EMLINK              ? ProtectedFileStatus::Untrusted
                                                                    : ProtectedFileStatus::Unopened;
        return r;
    }
    const uid_t owner = OwnerUid(check.owner);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !Untouchable(st, owner) ||
        (check.trustedFolder && !FolderTrusted(path, owner))) {
        r.status = ProtectedFileStatus::Untrusted;
        return r;
    }
    if (static_cast<uint64_t>(st.st_size) > check.maxSize) {
        r.status = ProtectedFileStatus::TooLarge;
        return r;
    }
    // Read one byte more than allowed: a file that grew since fstat is still caught.
    std::string content;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.status = ProtectedFileStatus::Unopened;
            return r;
        }
        if (n == 0) break;
        content.append(buf, static_cast<size_t>(n));
        if (content.size() > check.maxSize) {
            r.status = ProtectedFileStatus::TooLarge;
            return r;
        }
    }
    r.status = ProtectedFileStatus::Read;
    r.content = std::move(content);
    return r;
}

const char* SystemOwnerName() { return "root"; }

std::FILE* CreateOutputFile(const std::string& path, OutputAccess access, std::string& reason) {
    const mode_t mode = access == OutputAccess::OwnerOnly ? 0600 : 0666;
    // O_NONBLOCK: a FIFO with no reader planted at the name fails at once (ENXIO) instead of
    // blocking the open; a device or a FIFO someone reads is written as asked ("/dev/stdout").
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        reason = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        reason = std::strerror(errno);
        ::close(fd);
    }
    return f;
}

std::string SystemSettingsPath() { return "/etc/isp/isp.conf"; }

std::string DefaultServiceMarkerPath() { return "/etc/isp/test.cfg"; }

std::string DefaultAuditLogPath() {
    if (::access("/var/lib/isp", W_OK) == 0) return "/var/lib/isp/audit.db";
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/isp/audit.db";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.local/state/isp/audit.db";
    return {};
}

void CreateParentFolders(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    const std::string dir = path.substr(0, slash);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno == ENOENT) {
        CreateParentFolders(dir);
        ::mkdir(dir.c_str(), 0700);
    }
}

std::string HostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

bool UtcCalendarTime(std::time_t t, std::tm& out) { return ::gmtime_r(&t, &out) != nullptr; }

}  // namespace isp
