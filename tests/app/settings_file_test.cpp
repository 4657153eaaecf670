/*
 * Tests LoadSettingsFile, which reads "key = value" lines from a file into a Settings and returns
 * whether the file was read and a warning text. The fixture writes isp.conf into its own temporary
 * folder with a chosen mode, and each test loads it and compares the Settings with
 * default-constructed ones. One test shows a good file replacing defaults and another that
 * rejected files (loose modes, links, FIFOs, folders, wrong owner) change nothing and leak no
 * values. The rest cover the auditLog forms it accepts, a missing file that loads silently, and
 * bad lines that are skipped and named by line number only.
 */
#include "platform/settings_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace isp {
namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path means the temporary folder could not be made; going on would write
        // isp.conf relative to the working folder.
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
        path_ = dir_ + "/isp.conf";
    }
    // Every call truncates and rewrites the same isp.conf. The chmod comes after writing so the
    // mode the loader checks is the one given here, not one shaped by the umask.
    void write(const std::string& text, mode_t mode = 0644) {
        std::ofstream(path_) << text;
        ::chmod(path_.c_str(), mode);
    }
    // The "not owned by root" case below fails with a default SettingsFileCheck{}, so false drops
    // the root-owner requirement. The group-writable and world-writable cases still fail under it,
    // so the mode and file-type checks remain.
    static constexpr SettingsFileCheck kOwnUser{false};
    support::TempDir tmp_{"isp-settings"};
    std::string dir_, path_;
};

TEST_F(SettingsFileTest, TrustedFileOverridesTheDefaults) {
    write("# settings\n"
          "secureFrameKey = 00112233445566778899AABBCCDDEEFF\n"
          "serviceMarkerPath = /var/lib/isp/marker\n"
          "serviceMarkerContent = 4F 4B 0D 0A\n"
          "unattendedLimitMs = 60000\n"
          "access.entry.1 = 0102ff\n"
          "\n");
    Settings s;
    const auto r = LoadSettingsFile(s, path_, kOwnUser);
    EXPECT_TRUE(r.read);
    EXPECT_TRUE(r.warning.empty()) << r.warning;
    // The 32 hex digits give 16 bytes; checking the first and last shows the whole key was taken.
    EXPECT_EQ(s.secureFrameKey[0], 0x00);
    EXPECT_EQ(s.secureFrameKey[15], 0xFF);
    EXPECT_EQ(s.serviceMarkerPath, "/var/lib/isp/marker");
    // Space-separated hex pairs are decoded to raw bytes, so four pairs give the four-character
    // string.
    EXPECT_EQ(s.serviceMarkerContent, std::string("OK\r\n"));
    EXPECT_EQ(s.unattendedLimitMs, 60000u);
    // The "access." prefix is dropped from the key name, and "0102ff" is read as three bytes
    // regardless of letter case.
    EXPECT_EQ(s.access["entry.1"], (Bytes{0x01, 0x02, 0xFF}));
}

TEST_F(SettingsFileTest, UntrustedFilesAreNotRead) {
    const Settings defaults;
    enum class Put { File, Link, Fifo, Folder };
    struct Case {
        const char* name;
        mode_t mode;
        Put put;
        // Each case builds one kind of rejected file and names the check it runs under.
        SettingsFileCheck check;
    } cases[] = {
        {"group-writable", 0664, Put::File, kOwnUser},
        {"world-writable", 0646, Put::File, kOwnUser},
        {"symbolic link", 0644, Put::Link, kOwnUser},
        {"not owned by root", 0644, Put::File, SettingsFileCheck{}},
        // Neither blocks the load: a FIFO without a writer would hold a blocking open for ever.
        {"FIFO", 0644, Put::Fifo, kOwnUser},
        {"folder", 0644, Put::Folder, kOwnUser},
    };
    for (const auto& c : cases) {
        // When the tests run as root, the file really is owned by root, so this case would pass
        // the owner check.
        if (std::string(c.name) == "not owned by root" && ::geteuid() == 0) continue;
        // The value 1234 serves as a marker: it must neither be applied nor appear in the warning.
        write("unattendedLimitMs = 1234\nsecureFrameKey = 00112233445566778899AABBCCDDEEFF\n", c.mode);
        std::string path = path_;
        if (c.put == Put::Link) {
            path = dir_ + "/link.conf";
            // The link targets isp.conf, a 0644 regular file that loads with kOwnUser, so only the
            // link itself can cause the refusal.
            ASSERT_EQ(::symlink(path_.c_str(), path.c_str()), 0);
        } else if (c.put == Put::Fifo) {
            path = dir_ + "/fifo.conf";
            ASSERT_EQ(::mkfifo(path.c_str(), c.mode), 0);
        } else if (c.put == Put::Folder) {
            path = dir_ + "/folder.conf";
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        }
        Settings s;
        const auto r = LoadSettingsFile(s, path, c.check);
        EXPECT_FALSE(r.read) << c.name;
        EXPECT_FALSE(r.warning.empty()) << c.name;
        // A refused file must not have its contents copied into the warning.
        EXPECT_EQ(r.warning.find("1234"), std::string::npos) << c.name;
        EXPECT_EQ(s.unattendedLimitMs, defaults.unattendedLimitMs) << c.name;
        EXPECT_EQ(s.secureFrameKey, defaults.secureFrameKey) << c.name;
        // This removes the link, FIFO or empty folder made for this case. The regular isp.conf
        // stays and is overwritten by the next write.
        if (c.put != Put::File) std::remove(path.c_str());
    }
}

TEST_F(SettingsFileTest, AuditLogTakesFullPathsAndNone) {
    // Besides a POSIX path, a drive-letter path and a UNC path count as full paths, and "none" is
    // stored as it is written.
    for (const char* value : {"/var/lib/isp/audit.db", "C:\\ProgramData\\isp\\audit.db", "\\\\server\\isp\\a.db", "none"}) {
        write(std::string("auditLog = ") + value + "\n");
        Settings s;
        const auto r = LoadSettingsFile(s, path_, kOwnUser);
        EXPECT_EQ(s.auditLogPath, value);
        EXPECT_TRUE(r.warning.empty()) << r.warning;
    }
}

TEST_F(SettingsFileTest, MissingFileKeepsDefaultsQuietly) {
    Settings s;
    const auto r = LoadSettingsFile(s, dir_ + "/none.conf", kOwnUser);
    EXPECT_FALSE(r.read);
    // A missing file is not an error, so read is false and the warning stays empty.
    EXPECT_TRUE(r.warning.empty());
}

TEST_F(SettingsFileTest, BadEntriesAreSkippedAndNamedWithoutTheirValues) {
    write("secureFrameKey = 0011\n"                 // too short
          "unattendedLimitMs = soon\n"
          "serviceMarkerContent = 4G\n"
          "access.entry.2 = 0A0B0C\n"
          "someOtherKey = 99\n"
          "no equals sign\n"
          "auditLog = audit.db\n");
    Settings s;
    const Settings defaults;
    const auto r = LoadSettingsFile(s, path_, kOwnUser);
    EXPECT_TRUE(r.read);
    EXPECT_EQ(s.secureFrameKey, defaults.secureFrameKey);
    EXPECT_EQ(s.unattendedLimitMs, defaults.unattendedLimitMs);
    EXPECT_EQ(s.serviceMarkerContent, defaults.serviceMarkerContent);
    EXPECT_EQ(s.access["entry.2"], (Bytes{0x0A, 0x0B, 0x0C}));
    EXPECT_NE(r.warning.find("1, 2, 3, 5, 6 "), std::string::npos) << r.warning;
    EXPECT_EQ(s.auditLogPath, defaults.auditLogPath);  // relative: it would move with the working folder
    EXPECT_NE(r.warning.find("auditLog on line 7 is not a full path"), std::string::npos) << r.warning;
    // The file's path is named, and its random digits may hold any of the values by chance.
    std::string named = r.warning;
    for (size_t at; (at = named.find(path_)) != std::string::npos;) named.erase(at, path_.size());
    // None of the rejected values may appear anywhere in the warning once the file path has been
    // removed from it.
    for (const char* secret : {"0011", "soon", "4G", "99"})
        EXPECT_EQ(named.find(secret), std::string::npos) << r.warning;
}

}  // namespace
}  // namespace isp
