// The file services of Windows: protected files (the settings file, the service marker), output
// files, the system's places. Wine gives every file the current user as its owner and keeps only
// what a POSIX mode can say of an access list (a write grant to Everyone becomes o+w), and it has
// no reparse points; so the owner and link rules are tested on the decision functions, and the
// access list on real files as far as Wine keeps it.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "platform/os_files.h"
#include "platform/service_mode.h"
#include "platform/settings_file.h"
#include "platform/win32/file_trust.h"
#include "tests/support/temp_dir.h"

namespace isp {
namespace {

namespace fs = std::filesystem;
using win32::AceFacts;
using win32::SecurityFacts;

constexpr const char* kEveryone = "S-1-1-0";
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kAuthenticatedUsers = "S-1-5-11";
constexpr const char* kCreatorOwner = "S-1-3-0";
constexpr const char* kSomeUser = "S-1-5-21-1-2-3-1001";
constexpr uint32_t kReadExecute = 0x1200a9;  // what Users get on the Windows folder
constexpr uint32_t kFull = 0x1f01ff;

// Each case builds SecurityFacts from an owner, a list flag and extra entries, and expects
// SecurityTrusted to accept the file only when its owner is Administrators, SYSTEM,
// TrustedInstaller or the trusted user, and when no entry lets another account write, append,
// delete, or change the owner or the access list. Denials, inherit-only entries, OWNER RIGHTS and
// read-only grants leave the file trusted.
TEST(FileTrust, OwnerAndAccessListDecideTogether) {
    const AceFacts admins{ACCESS_ALLOWED_ACE_TYPE, 0, kFull, win32::kAdministratorsSid};
    const AceFacts system{ACCESS_ALLOWED_ACE_TYPE, 0, kFull, win32::kSystemSid};
    const AceFacts usersRead{ACCESS_ALLOWED_ACE_TYPE, 0, kReadExecute, kUsers};
    struct Case {
        const char* what;
        std::string owner;
        bool hasDacl;
        // When extra is empty, the facts hold the three baseline entries alone, and these give
        // others nothing beyond read and execute.
        std::vector<AceFacts> extra;  // after the administrators, SYSTEM and users' read entries
        std::string trustedUser;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"installed by administrators", win32::kAdministratorsSid, true, {}, "", true},
        {"owned by SYSTEM", win32::kSystemSid, true, {}, "", true},
        {"owned by TrustedInstaller", win32::kTrustedInstallerSid, true, {}, "", true},
        {"owned by a user", kSomeUser, true, {}, "", false},
        {"owned by the user a test trusts", kSomeUser, true, {}, kSomeUser, true},
        {"the trusted user's own full access", kSomeUser, true, {{ACCESS_ALLOWED_ACE_TYPE, 0, kFull, kSomeUser}},
         kSomeUser, true},
        {"no owner", "", true, {}, "", false},
        {"no access list: everyone may write", win32::kAdministratorsSid, false, {}, "", false},
        {"Everyone may write", win32::kAdministratorsSid, true,
         {{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ | FILE_WRITE_DATA, kEveryone}}, "", false},
        {"Authenticated Users may append", win32::kAdministratorsSid, true,
         {{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_APPEND_DATA, kAuthenticatedUsers}}, "", false},
        {"Users hold GENERIC_WRITE", win32::kAdministratorsSid, true,
         {{ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_WRITE, kUsers}}, "", false},
        {"Users hold GENERIC_ALL", win32::kAdministratorsSid, true, {{ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_ALL, kUsers}},
         "", false},
        {"a user may change the access list", win32::kAdministratorsSid, true,
         {{ACCESS_ALLOWED_ACE_TYPE, 0, WRITE_DAC, kSomeUser}}, "", false},
        {"a user may take the file", win32::kAdministratorsSid, true,
         {{ACCESS_ALLOWED_ACE_TYPE, 0, WRITE_OWNER, kSomeUser}}, "", false},
        {"a user may delete it", win32::kAdministratorsSid, true, {{ACCESS_ALLOWED_ACE_TYPE, 0, DELETE, kSomeUser}}, "",
         false},
        {"Users may delete a folder's entries", win32::kAdministratorsSid, true,
         {{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_DELETE_CHILD, kUsers}}, "", false},
        {"a user's write through a callback entry", win32::kAdministratorsSid, true,
         {{ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, FILE_WRITE_DATA, kSomeUser}}, "", false},
        {"a write in an entry whose SID is not read", win32::kAdministratorsSid, true,
         {{ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, FILE_WRITE_DATA, ""}}, "", false},
        {"the user a test trusts, not owning it", win32::kAdministratorsSid, true,
         {{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_WRITE_DATA, kSomeUser}}, kSomeUser, true},
        {"write denied to Everyone", win32::kAdministratorsSid, true,
         {{ACCESS_DENIED_ACE_TYPE, 0, FILE_GENERIC_WRITE, kEveryone}}, "", true},
        {"write passed down to new files only", win32::kAdministratorsSid, true,
         {{ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE, kFull, kCreatorOwner}}, "", true},
        {"CREATOR OWNER on the object itself", win32::kAdministratorsSid, true,
         {{ACCESS_ALLOWED_ACE_TYPE, 0, kFull, kCreatorOwner}}, "", false},
        {"OWNER RIGHTS", win32::kAdministratorsSid, true, {{ACCESS_ALLOWED_ACE_TYPE, 0, kFull, win32::kOwnerRightsSid}},
         "", true},
        {"read and execute for Everyone", win32::kAdministratorsSid, true,
         {{ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, kReadExecute, kEveryone}}, "", true},
    };
    for (const auto& c : cases) {
        // A missing list and an empty one are different cases. hasDacl false means everyone may
        // write, so the baseline is left out. The empty list checked after the loop grants no one
        // anything and is trusted.
        SecurityFacts facts{c.owner, c.hasDacl, {}};
        if (c.hasDacl) facts.aces = {admins, system, usersRead};
        facts.aces.insert(facts.aces.end(), c.extra.begin(), c.extra.end());
        // An empty trustedUser trusts no account beyond the built-in owners. kSomeUser lets that
        // account both own the file and hold write in it.
        EXPECT_EQ(win32::SecurityTrusted(facts, c.trustedUser), c.trusted) << c.what;
    }
    // An empty list grants no one anything.
    EXPECT_TRUE(win32::SecurityTrusted(SecurityFacts{win32::kAdministratorsSid, true, {}}, ""));
}

// PlainFile gets the GetFileType result and the attribute bits. It passes only a disk file with
// neither the directory bit nor the reparse-point bit, whatever its read-only or hidden bits say.
TEST(FileTrust, OnlyAPlainFileOnDisk) {
    struct Case {
        const char* what;
        DWORD type, attributes;
        bool plain;
    } cases[] = {
        {"file", FILE_TYPE_DISK, FILE_ATTRIBUTE_ARCHIVE, true},
        {"read-only hidden file", FILE_TYPE_DISK, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, true},
        {"symbolic link", FILE_TYPE_DISK, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, false},
        {"junction", FILE_TYPE_DISK, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, false},
        {"folder", FILE_TYPE_DISK, FILE_ATTRIBUTE_DIRECTORY, false},
        {"device (NUL, CON)", FILE_TYPE_CHAR, 0, false},
        {"named pipe", FILE_TYPE_PIPE, 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(win32::PlainFile(c.type, c.attributes), c.plain) << c.what;
}

// Paths travel as UTF-8 strings. Building the path from a u8string makes std::filesystem read them
// as UTF-8 instead of the active code page, so a name beyond ASCII reaches Windows intact. Wide
// and Utf8 below convert through the same path.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::wstring Wide(const std::string& utf8) { return PathOf(utf8).wstring(); }
std::string Utf8(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// Whether the system owns the file (true when the tests run as an elevated administrator).
bool OwnedBySystem(const std::string& path) {
    // GetNamedSecurityInfoW sets owner to point into sd. So the SID text is taken before sd is
    // freed, and the owner is never freed on its own. A failed lookup reads as not owned by the
    // system.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    LPSTR text = nullptr;
    ConvertSidToStringSidA(owner, &text);
    const std::string sid = text ? text : "";
    LocalFree(text);
    LocalFree(sd);
    // Administrators counts here as well as SYSTEM, because an elevated run makes Administrators
    // the owner of the files it writes.
    return sid == win32::kAdministratorsSid || sid == win32::kSystemSid;
}

// Gives Everyone read and write on a file or folder, as an administrator's mistake would.
DWORD GrantEveryoneWrite(const std::string& path) {
    PSID everyone = nullptr;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
        return GetLastError();
    EXPLICIT_ACCESSW ea{};
    // SET_ACCESS replaces any entry Everyone already had in the list merged from old, and keeps
    // the other entries.
    ea.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
    ea.grfAccessMode = SET_ACCESS;
    ea.grfInheritance = NO_INHERITANCE;
    ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    PACL old = nullptr, acl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring w = Wide(path);
    DWORD rc = GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old,
                                     nullptr, &sd);
    // Each step runs only if the one before succeeded. The result is ERROR_SUCCESS (0) or the
    // first failing code, which the callers compare with 0u.
    if (rc == ERROR_SUCCESS) rc = SetEntriesInAclW(1, &ea, old, &acl);
    if (rc == ERROR_SUCCESS)
        rc = SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
    // acl from SetEntriesInAclW and sd are freed with LocalFree. old points into sd, so it is
    // freed along with sd.
    LocalFree(acl);
    LocalFree(sd);
    FreeSid(everyone);
    return rc;
}

// Whether anyone but the current user and SYSTEM may do anything with the file.
bool OthersHaveAccess(const std::string& path, std::string& who) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // If the access list cannot be read, the function answers that others have access, so a test
    // that expects no other access fails instead of passing.
    if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
        return true;
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buf[512];
    DWORD n = 0;
    GetTokenInformation(token, TokenUser, buf, sizeof buf, &n);
    CloseHandle(token);
    PSID me = reinterpret_cast<TOKEN_USER*>(buf)->User.Sid;
    // A null access list grants everyone everything, so it counts as access for others from the
    // start.
    bool others = dacl == nullptr;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        GetAce(dacl, i, reinterpret_cast<void**>(&ace));
        PSID sid = &ace->SidStart;
        // Only plain allow entries count; deny entries and the current user's own entries are
        // skipped. The type test comes before EqualSid, so EqualSid only sees the SID of an entry
        // whose layout matches the ACCESS_ALLOWED_ACE cast.
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || EqualSid(sid, me)) continue;
        LPSTR text = nullptr;
        ConvertSidToStringSidA(sid, &text);
        if (std::string(text) != win32::kSystemSid) {
            others = true;
            // who collects every other SID, each followed by a space, for the failure message.
            who += std::string(text) + " ";
        }
        LocalFree(text);
    }
    LocalFree(sd);
    return others;
}

class WinFiles : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder. An empty path means it could not be made, and the
    // test stops there.
    void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }
    std::string file(const std::string& name) const { return tmp_.file(name); }
    // The file is written in binary mode and truncated, so CR LF reaches the disk as given and no
    // earlier content is left behind.
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(PathOf(path), std::ios::binary | std::ios::trunc) << text;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(PathOf(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The table uses kOwnUser so that a file owned by the current user is read. The default check,
    // used after the table, asks for Administrators or SYSTEM as the owner.
    static constexpr SettingsFileCheck kOwnUser{false};
    support::TempDir tmp_{"isp-winfiles"};
};

TEST_F(WinFiles, SettingsFileIsReadOnlyWhenNoOneElseCanWriteIt) {
    const Settings defaults;
    const std::string text = "unattendedLimitMs = 1234\r\nserviceMarkerContent = 4F 4B 0D 0A\r\n";
    struct Case {
        const char* what;
        std::string name;                       // UTF-8
        std::function<std::string(const std::string&)> make;  // returns the path to load
        SettingsFileCheck check;
        bool read;
        // The warning must contain this word. The rows expect "ignored" for each file that is
        // refused because of what it is or who may write it.
        const char* warning;  // expected in the warning; nullptr: no warning
    };
    const std::vector<Case> cases = {
        {"the user's own file", "isp.conf", [&](const std::string& p) { Write(p, text); return p; }, kOwnUser, true,
         nullptr},
        {"a name beyond ASCII", "Einstellungen \xC3\xBC \xE2\x82\xAC.conf",
         [&](const std::string& p) { Write(p, text); return p; }, kOwnUser, true, nullptr},
        {"missing", "none.conf", [](const std::string& p) { return p; }, kOwnUser, false, nullptr},
        {"missing folder", "no-folder", [](const std::string& p) { return p + "\\isp.conf"; }, kOwnUser, false,
         nullptr},
        {"Everyone may write", "open.conf",
         [&](const std::string& p) {
             Write(p, text);
             EXPECT_EQ(GrantEveryoneWrite(p), 0u);
             return p;
         },
         kOwnUser, false, "ignored"},
        {"a folder", "folder.conf",
         [&](const std::string& p) {
             fs::create_directory(PathOf(p));
             return p;
         },
         kOwnUser, false, "ignored"},
        {"a device", "", [](const std::string&) { return std::string("NUL"); }, kOwnUser, false, "ignored"},
    };
    for (const auto& c : cases) {
        // An empty name makes no file in the temp folder; the device case ignores its argument and
        // returns NUL.
        const std::string path = c.make(c.name.empty() ? std::string() : file(c.name));
        Settings s;
        const SettingsFileResult r = LoadSettingsFile(s, path, c.check);
        EXPECT_EQ(r.read, c.read) << c.what;
        if (c.warning) {
            EXPECT_NE(r.warning.find(c.warning), std::string::npos) << c.what << ": " << r.warning;
            // A refused file must not echo its content, so the warning may not quote the 1234 it
            // holds.
            EXPECT_EQ(r.warning.find("1234"), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(r.warning, "") << c.what;
        }
        // The file is read whole or not at all: a refused or missing file leaves the default value
        // in place.
        EXPECT_EQ(s.unattendedLimitMs, c.read ? 1234u : defaults.unattendedLimitMs) << c.what;
        if (c.read) {
            EXPECT_EQ(s.serviceMarkerContent, "OK\r\n") << c.what;
        }
    }

    // The user's own file is not the system's.
    Write(file("user.conf"), text);
    // When the run is elevated, the file belongs to Administrators and the default check would
    // accept it, so the owner rule cannot be shown here.
    if (OwnedBySystem(file("user.conf"))) GTEST_SKIP() << "the tests run as an administrator";
    Settings s;
    const SettingsFileResult r = LoadSettingsFile(s, file("user.conf"));
    EXPECT_FALSE(r.read);
    EXPECT_NE(r.warning.find("owned by Administrators or SYSTEM"), std::string::npos) << r.warning;
}

TEST_F(WinFiles, ServiceMarkerIsByteExactInAProtectedFolder) {
    Settings s;
    s.serviceMarkerPath = file("test.cfg");
    const MarkerTrust me{FileOwner::CurrentUser};
    // The length 9 is given explicitly, so the expected content is exactly these nine bytes with
    // CR LF at the end.
    ASSERT_EQ(s.serviceMarkerContent, std::string("Mode 42\r\n", 9));
    Write(s.serviceMarkerPath, "Mode 42\r\n");
    EXPECT_TRUE(ServiceMode(s, me));
    // The user who wrote it is not the system.
    if (!OwnedBySystem(s.serviceMarkerPath)) {
        EXPECT_FALSE(ServiceMode(s, MarkerTrust{}));
    }
    // Each variant differs from the expected marker by line end, by an extra line or by letter
    // case. ServiceMode compares byte for byte, so each one must fail.
    for (const char* other : {"Mode 42\n", "Mode 42\r\n\r\n", "mode 42\r\n", "Mode 42\r"}) {
        Write(s.serviceMarkerPath, other);
        EXPECT_FALSE(ServiceMode(s, me)) << other;
    }
    // A marker that others may change counts for nothing, and so does one in a folder that others
    // may write to.
    Write(s.serviceMarkerPath, "Mode 42\r\n");
    ASSERT_EQ(GrantEveryoneWrite(s.serviceMarkerPath), 0u);
    EXPECT_FALSE(ServiceMode(s, me));
    // The marker is removed and written again, so the new file has no Everyone entry. The assert
    // on the next line shows it is accepted again, so the last refusal comes from the folder's
    // access alone.
    fs::remove(s.serviceMarkerPath);
    Write(s.serviceMarkerPath, "Mode 42\r\n");
    ASSERT_TRUE(ServiceMode(s, me));
    ASSERT_EQ(GrantEveryoneWrite(tmp_.path()), 0u);
    EXPECT_FALSE(ServiceMode(s, me));
}

TEST_F(WinFiles, OutputFilesForTheUserOnlyWrittenAsGiven) {
    std::string reason;
    // OwnerOnly must leave no allow entry for anyone but the current user and SYSTEM, as
    // OthersHaveAccess checks below.
    std::FILE* trace = CreateOutputFile(file("trace.txt"), OutputAccess::OwnerOnly, reason);
    ASSERT_NE(trace, nullptr) << reason;
    std::fputs("a\nb", trace);
    std::fclose(trace);
    // Text mode would have turned the newline into CR LF. Getting "a\nb" back shows the stream was
    // opened in binary mode.
    EXPECT_EQ(Read(file("trace.txt")), "a\nb");  // no CR added
    std::string who;
    EXPECT_FALSE(OthersHaveAccess(file("trace.txt"), who)) << who;

    // An existing file is emptied; a shared one keeps the folder's access.
    std::FILE* json = CreateOutputFile(file("trace.txt"), OutputAccess::Shared, reason);
    ASSERT_NE(json, nullptr) << reason;
    std::fclose(json);
    EXPECT_EQ(Read(file("trace.txt")), "");

    // The Windows device names work as they do for any program.
    std::FILE* nul = CreateOutputFile("NUL", OutputAccess::Shared, reason);
    ASSERT_NE(nul, nullptr) << reason;
    std::fclose(nul);

    reason.clear();
    // The folder does not exist, so the call fails. The reason must be given, and on one line, so
    // it fits into a single log or console line.
    EXPECT_EQ(CreateOutputFile(file("no-folder") + "\\x.json", OutputAccess::Shared, reason), nullptr);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find('\n'), std::string::npos);
}

TEST(WinPlaces, SystemPlacesHostAndTime) {
    PWSTR data = nullptr;
    // SHGetKnownFolderPath allocates the path, and it is freed with CoTaskMemFree once it has been
    // turned into UTF-8.
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &data), S_OK);
    const std::string programData = Utf8(data);
    CoTaskMemFree(data);
    EXPECT_EQ(SystemSettingsPath(), programData + "\\isp\\isp.conf");
    EXPECT_EQ(DefaultAuditLogPath(), programData + "\\isp\\audit.db");
    wchar_t windows[MAX_PATH];
    ASSERT_GT(GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
    EXPECT_EQ(DefaultServiceMarkerPath(), Utf8(windows) + "\\test.cfg");

    wchar_t host[256];
    // n goes in as the buffer's capacity and comes out as the number of characters written,
    // without the NUL. So wstring(host, n) takes exactly the name.
    DWORD n = 256;
    ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, host, &n));
    EXPECT_EQ(HostName(), Utf8(std::wstring(host, n)));
    EXPECT_FALSE(HostName().empty());

    std::tm tm{};
    ASSERT_TRUE(UtcCalendarTime(1769862896, tm));  // 2026-01-31 12:34:56 UTC
    // tm counts years from 1900 and months from 0. The time of day is compared as seconds, so one
    // failure message covers hour, minute and second.
    EXPECT_EQ(tm.tm_year + 1900, 2026);
    EXPECT_EQ(tm.tm_mon + 1, 1);
    EXPECT_EQ(tm.tm_mday, 31);
    EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 12 * 3600 + 34 * 60 + 56);
}

}  // namespace
}  // namespace isp
