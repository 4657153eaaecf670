#pragma once
// The few file services of the operating system that the settings, the service-mode test, the
// audit log and the program's output files need: protected files that only the system's
// administrators can have written, output files that are never written through a link, the
// system's places for the program's files, the host name and the calendar time in UTC.
// One implementation per system: platform/posix/os_files.cpp and platform/win32/os_files.cpp.
// Paths are UTF-8 on every system.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace isp {

// Who must own a protected file (and its folder, when that is checked too).
enum class FileOwner {
    System,       // root on POSIX; the Administrators group, SYSTEM or TrustedInstaller on Windows
    CurrentUser,  // the user running the program: only tests relax the check to this
};

struct ProtectedFileCheck {
    FileOwner owner = FileOwner::System;
    uint64_t maxSize = 1 << 20;  // a longer file is refused (TooLarge)
    bool trustedFolder = false;  // the folder holding the file must be protected the same way
};

enum class ProtectedFileStatus {
    Read,       // trusted and read whole
    Missing,    // no such file, or no such folder
    Unopened,   // it exists but cannot be opened (no access, in use)
    Untrusted,  // not a regular file (a link, reparse point, folder, FIFO, device), owned by someone
                // else, writable by others, or in a folder that others can write to
    TooLarge,   // longer than maxSize
};

struct ProtectedFile {
    ProtectedFileStatus status = ProtectedFileStatus::Missing;
    std::string content;  // the whole file when Read
};

// Reads a file that may change what the program does. The checks are made on the opened file, so
// the file checked is the file read. A link at the last component of the path is never followed:
// POSIX opens with O_NOFOLLOW and O_NONBLOCK (a FIFO cannot block the open), and the file must be
// owned by the trusted owner and not writable by group or others. Windows opens the reparse point
// itself and refuses it, and the file's owner must be trusted and its access list grant no right
// to change it to anyone but Administrators, SYSTEM and TrustedInstaller (and the owner, when the
// current user is the trusted owner); a missing access list lets everyone write and is refused.
ProtectedFile ReadProtectedFile(const std::string& path, const ProtectedFileCheck& check = {});

// The trusted owner as a warning names it: "root", "Administrators or SYSTEM".
const char* SystemOwnerName();

enum class OutputAccess {
    Shared,     // the system's default access for a new file (POSIX: 0666 less the umask)
    OwnerOnly,  // only the current user may read or write a new file
};

// Creates an output file, or empties an existing one, for writing. A symbolic link (or another
// reparse point) at the last component of the path is refused, never followed. Returns nullptr and
// the system's reason ("Permission denied") when the file cannot be created. The stream writes
// the bytes as given (no line-end translation); the caller closes it.
std::FILE* CreateOutputFile(const std::string& path, OutputAccess access, std::string& reason);

// The system-wide settings file: /etc/isp/isp.conf; %ProgramData%\isp\isp.conf on Windows.
std::string SystemSettingsPath();
// The default service marker: /etc/isp/test.cfg; test.cfg in the Windows folder on Windows.
std::string DefaultServiceMarkerPath();
// The audit log's database when the settings name none. POSIX: /var/lib/isp/audit.db when that
// folder is writable, else the user's state folder ($XDG_STATE_HOME or ~/.local/state)/isp/audit.db,
// empty when neither is known. Windows: %ProgramData%\isp\audit.db.
std::string DefaultAuditLogPath();
// Creates the missing folders above a file (POSIX: for the owner only).
void CreateParentFolders(const std::string& path);

// The machine's host name; empty when it cannot be read.
std::string HostName();
// t as calendar time in UTC; false when the system cannot convert it.
bool UtcCalendarTime(std::time_t t, std::tm& out);

}  // namespace isp
