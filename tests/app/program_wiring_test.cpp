// The program's own parts around the shell: its settings (file, then access defaults), its
// compiled-in resources, and the procedures it gives the shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "app/program_resources.h"
#include "app/program_services.h"
#include "app/program_settings.h"
#include "app_fixture.h"
#include "families/access_constants.h"
#include "engine/ispmod.h"

namespace isp {
namespace {

TEST(ProgramSettings, FileValuesOutrankTheAccessDefaults) {
    char tmpl[] = "/tmp/isp-conf-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(tmpl) << "access.entry.1 = 0102ff\nunattendedLimitMs = 5000\n";
    ::chmod(tmpl, 0644);
    Settings s;
    const SettingsFileResult r = LoadProgramSettings(s, tmpl, SettingsFileCheck{false});
    std::remove(tmpl);
    EXPECT_TRUE(r.read) << r.warning;
    EXPECT_EQ(s.access[access::Entry("1")], (Bytes{0x01, 0x02, 0xFF}));
    EXPECT_EQ(s.unattendedLimitMs, 5000u);
    // Every other access name still has its default.
    Settings defaults;
    AddAccessDefaults(defaults);
    for (const auto& [name, bytes] : defaults.access) {
        if (name == access::Entry("1")) continue;
        EXPECT_EQ(s.access[name], bytes) << name;
    }

    // Without a file the defaults are complete.
    Settings plain;
    EXPECT_FALSE(LoadProgramSettings(plain, "/nonexistent/isp.conf").read);
    EXPECT_EQ(plain.access, defaults.access);
}

TEST(ProgramResources, ServeTheModuleImageAndTheButtonPictures) {
    ProgramResources r;
    std::string bytes;
    ASSERT_TRUE(r.find(kIspModName, bytes));
    EXPECT_EQ(bytes.size(), kIspModLength);
    for (const char* name : {"IA_open", "II_open", "IA_prog", "II_prog", "IA_stop", "II_stop", "IA_info", "II_info"}) {
        bytes.clear();
        EXPECT_TRUE(r.find(name, bytes)) << name;
        EXPECT_FALSE(bytes.empty()) << name;
    }
    EXPECT_FALSE(r.find("IA_none", bytes));
    EXPECT_FALSE(r.find("", bytes));
}

// The module image loads by its name through the program's own open procedure.
TEST(ProgramServices, NamedResourceLoadsWithItsOwnLength) {
    sim::VirtualLoop loop;
    sim::SimSerialSystem serial{loop};
    sim::SimHidBus hid{loop};
    testing::CountingRandom random;
    ScriptedUi ui;
    ProgramResources resources;
    Platform platform{loop, serial, hid, random, ui, resources, "/nonexistent/isp"};
    Context ctx{platform, Settings{}};
    ui.attach(ctx);
    const ShellServices services = ProgramServices();
    services.openFile(ctx, kIspModName);
    EXPECT_EQ(ctx.session.deviceType, kIspModType) << (ui.errors().empty() ? "" : ui.errors().front());
    EXPECT_NE(ctx.loader.chipKind, ChipKind::None);
    EXPECT_TRUE(ui.transcript().empty()) << ui.transcript().front();
}

}  // namespace
}  // namespace isp
