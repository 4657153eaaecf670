// The file services of POSIX systems: protected files, output files, the system's places.
#include "platform/os_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/service_mode.h"
#include "tests/support/temp_dir.h"

namespace isp {
namespace {

// The checks look at the folder's mode as well as the file's, so SetUp and each case reset the
// temporary folder to 0755.
class PosixFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        ::chmod(tmp_.path().c_str(), 0755);
    }
    std::string file(const std::string& name) const { return tmp_.file(name); }
    // chmod runs after writing so the requested mode holds whatever the umask is.
    static void Write(const std::string& path, const std::string& text, mode_t mode = 0644) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ::chmod(path.c_str(), mode);
    }
    // Uses lstat so a link reports itself, not its target. It keeps only the permission bits and
    // returns 0 when the path cannot be read.
    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    support::TempDir tmp_{"isp-osfiles"};
};

// The size limit is inclusive: 16 bytes are read and 17 are TooLarge. Any status other than Read
// comes with empty content.
TEST_F(PosixFiles, ProtectedFileIsReadOnlyWhenNoOneElseCanChangeIt) {
    // Files created by root are owned by root, so the System owner check passes only then.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::function<std::string()> make;  // returns the path to read
        ProtectedFileCheck check;
        ProtectedFileStatus want;
    };
    // The fields are owner, size limit, and whether the containing folder is checked too. The 0777
    // folder case shows that the third field makes the folder's mode count.
    const ProtectedFileCheck mine{FileOwner::CurrentUser, 16, false};
    const ProtectedFileCheck mineInFolder{FileOwner::CurrentUser, 16, true};
    const ProtectedFileCheck system{FileOwner::System, 16, false};
    const std::vector<Case> cases = {
        {"owner's own, 0644", [&] { Write(file("a"), "abc"); return file("a"); }, mine, ProtectedFileStatus::Read},
        {"group-writable", [&] { Write(file("a"), "abc", 0664); return file("a"); }, mine,
         ProtectedFileStatus::Untrusted},
        {"other-writable", [&] { Write(file("a"), "abc", 0646); return file("a"); }, mine,
         ProtectedFileStatus::Untrusted},
        {"symbolic link to a good file",
         [&] {
             // The target itself would pass; the link in front of it is what is refused.
             Write(file("a"), "abc");
             std::filesystem::create_symlink(file("a"), file("l"));
             return file("l");
         },
         mine, ProtectedFileStatus::Untrusted},
        {"FIFO (does not block)",
         [&] {
             ::mkfifo(file("f").c_str(), 0644);
             return file("f");
         },
         mine, ProtectedFileStatus::Untrusted},
        {"folder", [&] { return tmp_.path(); }, mine, ProtectedFileStatus::Untrusted},
        {"missing", [&] { return file("none"); }, mine, ProtectedFileStatus::Missing},
        {"below a plain file", [&] { Write(file("a"), "abc"); return file("a") + "/x"; }, mine,
         ProtectedFileStatus::Missing},
        {"longer than allowed", [&] { Write(file("a"), std::string(17, 'x')); return file("a"); }, mine,
         ProtectedFileStatus::TooLarge},
        {"exactly as long as allowed", [&] { Write(file("a"), std::string(16, 'x')); return file("a"); }, mine,
         ProtectedFileStatus::Read},
        {"folder writable by others",
         [&] {
             Write(file("a"), "abc");
             ::chmod(tmp_.path().c_str(), 0777);
             return file("a");
         },
         mineInFolder, ProtectedFileStatus::Untrusted},
        {"folder writable by its owner only", [&] { Write(file("a"), "abc"); return file("a"); }, mineInFolder,
         ProtectedFileStatus::Read},
        {"not owned by root", [&] { Write(file("a"), "abc"); return file("a"); }, system,
         root ? ProtectedFileStatus::Read : ProtectedFileStatus::Untrusted},
    };
    // Cases reuse the names "a", "l" and "f", and one opens the folder to 0777, so each case
    // starts from an empty folder with mode 0755.
    for (const auto& c : cases) {
        for (const char* name : {"a", "l", "f"}) std::filesystem::remove(file(name));
        ::chmod(tmp_.path().c_str(), 0755);
        const ProtectedFile r = ReadProtectedFile(c.make(), c.check);
        EXPECT_EQ(r.status, c.want) << c.what;
        EXPECT_EQ(r.content.empty(), c.want != ProtectedFileStatus::Read) << c.what;
    }
    // Root can open a mode-0000 file, so the Unopened case can only be checked as an ordinary
    // user.
    if (!root) {
        Write(file("a"), "abc", 0000);
        EXPECT_EQ(ReadProtectedFile(file("a"), mine).status, ProtectedFileStatus::Unopened);
    }
}

// A marker with the expected content in a 0755 folder counts for the current user. A
// group-writable folder makes it not count.
TEST_F(PosixFiles, ServiceMarkerNeedsAProtectedFolderAndOwner) {
    Settings s;
    s.serviceMarkerPath = file("test.cfg");
    Write(s.serviceMarkerPath, s.serviceMarkerContent);
    EXPECT_TRUE(ServiceMode(s, MarkerTrust{FileOwner::CurrentUser}));
    if (::geteuid() != 0) {
        // As root the file would be root's own, so this check is made only for an ordinary user.
        EXPECT_FALSE(ServiceMode(s, MarkerTrust{}));
    }
    ::chmod(tmp_.path().c_str(), 0775);
    EXPECT_FALSE(ServiceMode(s, MarkerTrust{FileOwner::CurrentUser}));
}

TEST_F(PosixFiles, OutputFilesAreNeverWrittenThroughALink) {
    // With umask 0, the mode of the new files shows exactly what each access kind asks for: 0600
    // for OwnerOnly and 0666 for Shared. The old mask is put back at once.
    const mode_t old = ::umask(0);
    std::string reason;
    std::FILE* trace = CreateOutputFile(file("trace"), OutputAccess::OwnerOnly, reason);
    std::FILE* json = CreateOutputFile(file("json"), OutputAccess::Shared, reason);
    ::umask(old);
    ASSERT_TRUE(trace && json) << reason;
    std::fputs("a\nb", trace);
    std::fclose(trace);
    std::fclose(json);
    EXPECT_EQ(ModeOf(file("trace")), 0600u);
    EXPECT_EQ(ModeOf(file("json")), 0666u);
    EXPECT_EQ(Read(file("trace")), "a\nb");

    // An existing file is emptied.
    std::FILE* again = CreateOutputFile(file("trace"), OutputAccess::OwnerOnly, reason);
    ASSERT_TRUE(again) << reason;
    std::fclose(again);
    EXPECT_EQ(Read(file("trace")), "");

    // A link planted at the name is refused and its target left as it was.
    Write(file("target"), "keep");
    std::filesystem::create_symlink(file("target"), file("link"));
    // Both access kinds refuse the link, and each reports the text of ELOOP.
    for (OutputAccess access : {OutputAccess::OwnerOnly, OutputAccess::Shared}) {
        reason.clear();
        EXPECT_EQ(CreateOutputFile(file("link"), access, reason), nullptr);
        EXPECT_EQ(reason, std::strerror(ELOOP));
    }
    EXPECT_EQ(Read(file("target")), "keep");
    // A dangling link creates nothing where it points.
    std::filesystem::create_symlink(file("nowhere"), file("dangling"));
    EXPECT_EQ(CreateOutputFile(file("dangling"), OutputAccess::Shared, reason), nullptr);
    EXPECT_FALSE(std::filesystem::exists(file("nowhere")));
    // A FIFO no one reads would block a plain open for ever: it fails at once instead.
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0666), 0);
    reason.clear();
    EXPECT_EQ(CreateOutputFile(file("fifo"), OutputAccess::Shared, reason), nullptr);
    EXPECT_EQ(reason, std::strerror(ENXIO));
}

TEST(PosixPlaces, SystemPlacesHostAndTime) {
    EXPECT_EQ(SystemSettingsPath(), "/etc/isp/isp.conf");
    EXPECT_EQ(DefaultServiceMarkerPath(), "/etc/isp/test.cfg");
    char host[256] = {};
    // One byte is kept back so host stays terminated even if the name is cut short.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(HostName(), host);
    std::tm tm{};
    ASSERT_TRUE(UtcCalendarTime(1769862896, tm));  // 2026-01-31 12:34:56 UTC
    EXPECT_EQ(tm.tm_year + 1900, 2026);
    EXPECT_EQ(tm.tm_mon + 1, 1);
    EXPECT_EQ(tm.tm_mday, 31);
    // tm_year counts from 1900 and tm_mon from zero, hence the corrections above. Here the time of
    // day is compared as seconds.
    EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 12 * 3600 + 34 * 60 + 56);
}

}  // namespace
}  // namespace isp
