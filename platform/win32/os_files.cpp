// The file services of Windows (platform/os_files.h).
#include "platform/os_files.h"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>

#include "platform/win32/file_trust.h"
#include "platform/win32/text.h"

namespace isp {
namespace {

using win32::AceFacts;
using win32::SecurityFacts;
using win32::Utf8;

// Owns one kernel handle and closes it when destroyed, unless it is INVALID_HANDLE_VALUE. Copying
// is deleted so a handle is closed once. release() gives the handle away and leaves this object
// with nothing to close.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE h_;
};

// Deleter for unique_ptr over buffers the system allocated for the caller (SID text, security
// descriptors, message text), which are returned with LocalFree.
struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// Gives the SID's text form, or empty for a null or invalid SID or a failed conversion. The
// std::string is built from text before owned frees the buffer at the return.
std::string SidText(PSID sid) {
    if (!sid || !IsValidSid(sid)) return {};
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return {};
    const std::unique_ptr<char, LocalFreer> owned(text);
    return text;
}

// The user the process runs as; empty when the token cannot be read.
std::string CurrentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    const Handle owned(token);
    DWORD size = 0;
    // The first call, with no buffer, only reports the size needed; a size still 0 means it failed
    // before measuring.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::unique_ptr<BYTE[]> buf(new BYTE[size]);
    if (!GetTokenInformation(token, TokenUser, buf.get(), size, &size)) return {};
    return SidText(reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid);
}

// The owner and the access list of an open file or folder.
bool SecurityOf(HANDLE h, SecurityFacts& out) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // owner and dacl point into the one descriptor sd, so they are read (and the SID turned into
    // text) only while owned keeps sd alive.
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, LocalFreer> owned(sd);
    out.owner = SidText(owner);
    // A missing access list is recorded as hasDacl false, which SecurityTrusted refuses, since
    // such a file grants every access to everyone.
    out.hasDacl = dacl != nullptr;
    out.aces.clear();
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        // An entry that cannot be read fails the whole check rather than being skipped, so no
        // entry goes unexamined.
        if (!GetAce(dacl, i, &raw)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        // Every entry has its rights right after the header; the plain entry types (allowed,
        // denied, their callback forms) have the SID after the rights.
        const auto* plain = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        AceFacts ace;
        ace.type = header->AceType;
        ace.flags = header->AceFlags;
        ace.mask = plain->Mask;
        // Object-type entries keep other fields before their SID, so only these four types have
        // their SID read; for the others ace.sid stays empty.
        if (ace.type == ACCESS_ALLOWED_ACE_TYPE || ace.type == ACCESS_DENIED_ACE_TYPE ||
            ace.type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE || ace.type == ACCESS_DENIED_CALLBACK_ACE_TYPE)
            ace.sid = SidText(const_cast<DWORD*>(&plain->SidStart));
        out.aces.push_back(std::move(ace));
    }
    return true;
}

// For CurrentUser the process's own user is trusted beside the system principals. Otherwise an
// empty string is passed, and SecurityTrusted never counts an empty SID as trusted, so only the
// system principals remain.
bool Trusted(HANDLE h, FileOwner owner) {
    SecurityFacts facts;
    return SecurityOf(h, facts) &&
           win32::SecurityTrusted(facts, owner == FileOwner::CurrentUser ? CurrentUserSid() : std::string());
}

// Examples: "C:\a\b.txt" gives "C:\a"; "C:\b.txt" gives "C:" and then the root "C:\"; "\b.txt"
// gives "\"; a bare "b.txt" gives "." (the current folder).
std::wstring FolderOf(const std::wstring& path) {
    const auto sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos) return L".";
    std::wstring dir = path.substr(0, sep);
    if (dir.empty() || dir.back() == L':') dir += L'\\';  // "\x" or "c:\x": the root
    return dir;
}

// The folder holding the file, as the path names it (a link to a folder is followed, as the
// file's own path went through it).
bool FolderTrusted(const std::wstring& path, FileOwner owner) {
    // BACKUP_SEMANTICS lets a folder be opened, and READ_CONTROL lets its security be read. Full
    // sharing keeps this open from blocking anyone. The attribute test below refuses a path whose
    // parent turns out to be a file.
    const Handle dir(CreateFileW(FolderOf(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return dir.ok() && GetFileInformationByHandle(dir.get(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && Trusted(dir.get(), owner);
}

// The system's text for an error, without its final full stop.
std::string ErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // No system text for the code gives "error <code>", for example "error 5".
    if (n == 0 || !text) return "error " + std::to_string(error);
    const std::unique_ptr<wchar_t, LocalFreer> owned(text);
    std::string out = Utf8(text, n);
    // "Access is denied.\r\n" becomes "Access is denied".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

// The shell's path is taken first. When it is missing or empty, the environment variable is used,
// but only if it fits the buffer: a result over MAX_PATH is the size that would be needed, not a
// path. Empty when both fail.
std::wstring KnownFolder(const KNOWNFOLDERID& id, const wchar_t* variable) {
    std::wstring out;
    PWSTR path = nullptr;
    if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK && path) out = path;
    CoTaskMemFree(path);
    if (out.empty()) {
        wchar_t buf[MAX_PATH + 1];
        const DWORD n = GetEnvironmentVariableW(variable, buf, MAX_PATH + 1);
        if (n > 0 && n <= MAX_PATH) out.assign(buf, n);
    }
    return out;
}

std::string ProgramDataFile(const wchar_t* name) {
    // "isp.conf" becomes "<ProgramData>\isp\isp.conf", with C:\ProgramData used when neither
    // lookup gives a folder.
    const std::wstring base = KnownFolder(FOLDERID_ProgramData, L"ProgramData");
    return Utf8((base.empty() ? std::wstring(L"C:\\ProgramData") : base) + L"\\isp\\" + name);
}

// An access list for a new file that only the current user may use.
class OwnerOnlySecurity {
public:
    // ok_ stays false on any failure. attributes() points at sd_, which points at acl_, all inside
    // this object, so it must stay alive until the call that creates the file returns.
    OwnerOnlySecurity() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        const Handle owned(token);
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        if (size == 0) return;
        user_.reset(new BYTE[size]);
        if (!GetTokenInformation(token, TokenUser, user_.get(), size, &size)) return;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.get())->User.Sid;
        // Header, one allowed entry and the SID. The entry's size already includes the SID's first
        // DWORD, so this leaves four spare bytes.
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
        acl_.reset(new BYTE[aclSize]);
        PACL acl = reinterpret_cast<PACL>(acl_.get());
        ok_ = InitializeAcl(acl, aclSize, ACL_REVISION) && AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
              InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) &&
              SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &sd_;
        attributes_.bInheritHandle = FALSE;
    }
    bool ok() const { return ok_; }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    std::unique_ptr<BYTE[]> user_, acl_;
    SECURITY_DESCRIPTOR sd_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

}  // namespace

// The status is Missing for a path that is not valid UTF-8, empty or not found; Unopened for other
// open or read errors; Untrusted when the checks fail; TooLarge over check.maxSize; and Read, with
// the content, otherwise.
ProtectedFile ReadProtectedFile(const std::string& path, const ProtectedFileCheck& check) {
    ProtectedFile r;
    std::wstring wide;
    // Invalid UTF-8 is refused rather than converted with replacement characters, which could name
    // another file.
    if (!win32::StrictWide(path, wide) || wide.empty()) {
        r.status = ProtectedFileStatus::Missing;
        return r;
    }
    // The reparse point itself is opened, never what it points to; a folder opens too, and is
    // refused below like every other thing that is not a plain file.
    const Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.ok()) {
        const DWORD error = GetLastError();
        r.status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ProtectedFileStatus::Missing
                                                                                  : ProtectedFileStatus::Unopened;
        return r;
    }
    const DWORD type = GetFileType(file.get());
    BY_HANDLE_FILE_INFORMATION info{};
    // Pipes and character devices are refused before their information is asked for. The folder is
    // checked only when check.trustedFolder asks for it.
    if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
        !win32::PlainFile(type, info.dwFileAttributes) || !Trusted(file.get(), check.owner) ||
        (check.trustedFolder && !FolderTrusted(wide, check.owner))) {
        r.status = ProtectedFileStatus::Untrusted;
        return r;
    }
    // High 1 and low 0 give 4 GiB.
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > check.maxSize) {
        r.status = ProtectedFileStatus::TooLarge;
        return r;
    }
    // Read one byte more than allowed: a file that grew since it was measured is still caught.
    std::string content;
    char buf[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) {
            r.status = ProtectedFileStatus::Unopened;
            return r;
        }
        // A successful read of 0 bytes is the end of the file.
        if (n == 0) break;
        content.append(buf, n);
        // The content may pass maxSize by up to one chunk before it is refused: with maxSize 10000
        // and a file grown to 12000 bytes, the third read brings 12000 and gives TooLarge.
        if (content.size() > check.maxSize) {
            r.status = ProtectedFileStatus::TooLarge;
            return r;
        }
    }
    r.status = ProtectedFileStatus::Read;
    r.content = std::move(content);
    return r;
}

const char* SystemOwnerName() { return "Administrators or SYSTEM"; }

// Returns a stream writing in binary, or null with reason set. The owner-only access list applies
// only when the file is created; an existing file keeps its own.
std::FILE* CreateOutputFile(const std::string& path, OutputAccess access, std::string& reason) {
    std::wstring wide;
    if (!win32::StrictWide(path, wide) || wide.empty()) {
        reason = ErrorText(ERROR_INVALID_NAME);
        return nullptr;
    }
    OwnerOnlySecurity ownerOnly;
    SECURITY_ATTRIBUTES* security = nullptr;
    if (access == OutputAccess::OwnerOnly) {
        if (!ownerOnly.ok()) {
            reason = ErrorText(GetLastError());
            return nullptr;
        }
        security = ownerOnly.attributes();
    }
    // An existing file is opened as it is (a reparse point as itself), checked, then emptied.
    Handle file(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, security, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.ok()) {
        reason = ErrorText(GetLastError());
        return nullptr;
    }
    // Only disk files are checked and emptied; a device or pipe is written as it is.
    if (GetFileType(file.get()) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file.get(), &info)) {
            reason = ErrorText(GetLastError());
            return nullptr;
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            reason = "it is a symbolic link or another reparse point, which is not followed";
            return nullptr;
        }
        // The handle is fresh, so its position is 0 and this empties the file. It runs only after
        // the reparse check, so a refused link is never truncated.
        if (!SetEndOfFile(file.get())) {
            reason = ErrorText(GetLastError());
            return nullptr;
        }
    }
    // Binary: the bytes written are the bytes in the file, as on every other system.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        reason = ErrorText(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    file.release();
    std::FILE* f = _fdopen(fd, "wb");
    if (!f) {
        reason = ErrorText(ERROR_NOT_ENOUGH_MEMORY);
        // Closing the descriptor also closes the system handle it owns.
        _close(fd);
    }
    return f;
}

std::string SystemSettingsPath() { return ProgramDataFile(L"isp.conf"); }

std::string DefaultServiceMarkerPath() {
    // The system's own Windows folder, never a user's private copy of it.
    wchar_t buf[MAX_PATH + 1];
    // The length returned excludes the NUL; a value over MAX_PATH is the size needed and falls
    // back to C:\Windows.
    const UINT n = GetSystemWindowsDirectoryW(buf, MAX_PATH + 1);
    const std::wstring windows = n > 0 && n <= MAX_PATH ? std::wstring(buf, n) : std::wstring(L"C:\\Windows");
    return Utf8(windows + L"\\test.cfg");
}

std::string DefaultAuditLogPath() { return ProgramDataFile(L"audit.db"); }

// Creates the path's missing folders from the top down and ignores every failure. For
// "C:\a\b\f.txt", creating "C:\a\b" fails with path not found, so "C:\a" is made by the recursive
// call and then "C:\a\b" again. It stops at "C:" or a leading separator, and an existing folder
// fails with another error and ends it.
void CreateParentFolders(const std::string& path) {
    std::wstring wide;
    if (!win32::StrictWide(path, wide)) return;
    const auto sep = wide.find_last_of(L"\\/");
    if (sep == std::wstring::npos || sep == 0) return;
    const std::wstring dir = wide.substr(0, sep);
    if (dir.back() == L':' || dir.back() == L'\\' || dir.back() == L'/') return;  // a root
    // Folders inherit the access list of the folder above them.
    if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() == ERROR_PATH_NOT_FOUND) {
        CreateParentFolders(Utf8(dir));
        CreateDirectoryW(dir.c_str(), nullptr);
    }
}

std::string HostName() {
    wchar_t buf[256];
    // In: the buffer's size in characters; out: the name's length without its NUL. A longer name
    // fails and gives an empty string.
    DWORD n = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return {};
    return Utf8(buf, n);
}

// Microsoft's gmtime_s takes the result first and returns 0 on success.
bool UtcCalendarTime(std::time_t t, std::tm& out) { return gmtime_s(&out, &t) == 0; }

}  // namespace isp
