#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "fw_fixture.h"
#include "platform/service_mode.h"

namespace isp {
namespace {

struct ServiceModeTest : ::testing::Test {
    testing::TempDir dir;
    Settings settings;
    MarkerTrust me{static_cast<uint32_t>(geteuid())};

    void SetUp() override {
        settings.serviceMarkerPath = dir.file("test.cfg");
        chmod(dir.path().c_str(), 0755);
    }
    void Write(const std::string& path, const std::string& content, mode_t mode = 0644) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        chmod(path.c_str(), mode);
    }
};

TEST_F(ServiceModeTest, ExactContentOfATrustedFile) {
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
        {"missing", [&] { std::filesystem::remove(settings.serviceMarkerPath); }},
        {"group-writable", [&] { Write(settings.serviceMarkerPath, exact, 0664); }},
        {"other-writable", [&] { Write(settings.serviceMarkerPath, exact, 0646); }},
        {"directory writable by others", [&] { chmod(dir.path().c_str(), 0777); }},
        {"symbolic link", [&] {
             Write(dir.file("real"), exact);
             std::filesystem::remove(settings.serviceMarkerPath);
             std::filesystem::create_symlink(dir.file("real"), settings.serviceMarkerPath);
         }},
        {"a directory", [&] {
             std::filesystem::remove(settings.serviceMarkerPath);
             std::filesystem::create_directory(settings.serviceMarkerPath);
         }},
    };
    for (const auto& c : cases) {
        SetUp();
        std::error_code ec;
        std::filesystem::remove_all(settings.serviceMarkerPath, ec);
        Write(settings.serviceMarkerPath, exact);
        c.change();
        EXPECT_FALSE(ServiceMode(settings, me)) << c.what;
    }

    // Another owner than the trusted one.
    SetUp();
    std::filesystem::remove_all(settings.serviceMarkerPath);
    Write(settings.serviceMarkerPath, exact);
    EXPECT_FALSE(ServiceMode(settings, MarkerTrust{me.ownerUid + 1}));
    // The content comes from the settings, and is compared afresh at every call.
    settings.serviceMarkerContent = "other";
    EXPECT_FALSE(ServiceMode(settings, me));
    Write(settings.serviceMarkerPath, "other");
    EXPECT_TRUE(ServiceMode(settings, me));
}

}  // namespace
}  // namespace isp
