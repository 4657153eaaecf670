/*
 * Tests ServiceMode, which returns true only when the marker file named in Settings is trusted and
 * holds exactly the content the settings expect. SetUp points serviceMarkerPath into a fresh
 * TempDir; Write gives every file the same access, owned by the current user, the owner `me`
 * trusts. Each case first restores the exact file, then changes one thing, and must turn the mode
 * off.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "fw_fixture.h"
#include "platform/service_mode.h"

namespace isp {
namespace {

namespace fs = std::filesystem;

// The marker test on every system. What makes a marker trustworthy (owner, access, links) is the
// system's own part, tested beside it (tests/app/os_files_posix_test.cpp, tests/win32).
struct ServiceModeTest : ::testing::Test {
    testing::TempDir dir;
    Settings settings;
    // Trust here needs the file's owner to be the current user.
    const MarkerTrust me{FileOwner::CurrentUser};

    void SetUp() override { settings.serviceMarkerPath = dir.file("test.cfg"); }
    void Write(const std::string& path, const std::string& content) {
        // Truncates, then sets the mode 0644, so every file written has the same access whatever
        // the umask.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
    }
};

TEST_F(ServiceModeTest, ExactContentOfATrustedFile) {
    // The explicit length keeps all nine bytes, "\r\n" included.
    const std::string exact("Mode 42\r\n", 9);
    Write(settings.serviceMarkerPath, exact);
    EXPECT_TRUE(ServiceMode(settings, me));

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"ten bytes starting right", [&] { Write(settings.serviceMarkerPath, exact + "x"); }},
        {"eight bytes", [&] { Write(settings.serviceMarkerPath, exact.substr(0, 8)); }},
        {"plain line end", [&] { Write(settings.serviceMarkerPath, "Mode 42\n\n"); }},
        {"empty", [&] { Write(settings.serviceMarkerPath, ""); }},
        {"missing", [&] { fs::remove(settings.serviceMarkerPath); }},
        {"a folder", [&] {
             fs::remove(settings.serviceMarkerPath);
             fs::create_directory(settings.serviceMarkerPath);
         }},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // The error_code form is used because the path may be a folder left by the previous case,
        // or absent.
        fs::remove_all(settings.serviceMarkerPath, ec);
        Write(settings.serviceMarkerPath, exact);
        c.change();
        EXPECT_FALSE(ServiceMode(settings, me)) << c.what;
    }

    // The content comes from the settings, and is compared afresh at every call.
    fs::remove_all(settings.serviceMarkerPath);
    Write(settings.serviceMarkerPath, exact);
    // The expected content is read from settings at each call, so "other" now fails the old file
    // and passes a file holding "other".
    settings.serviceMarkerContent = "other";
    EXPECT_FALSE(ServiceMode(settings, me));
    Write(settings.serviceMarkerPath, "other");
    EXPECT_TRUE(ServiceMode(settings, me));
    // An empty marker path turns the mode off.
    settings.serviceMarkerPath.clear();
    EXPECT_FALSE(ServiceMode(settings, me));
}

}  // namespace
}  // namespace isp
