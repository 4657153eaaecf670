// Security warnings of a run reach stderr and the JSON result, not only the status lines.
#include "app/program_reporting.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app_fixture.h"
#include "link/link.h"
#include "tests/support/temp_dir.h"

namespace isp {
namespace {

// A serial system whose port map was refused.
class RefusedMap : public sim::SimSerialSystem {
public:
    using sim::SimSerialSystem::SimSerialSystem;
    std::string listWarning() override { return warning; }
    std::string warning;
};

TEST(ProgramReporting, PortListWarningGoesToStderrAndTheJsonResult) {
    testing::AppFixture fx;
    RefusedMap serial(fx.loop);
    serial.warning = "Port map /etc/isp/ports is not used: it must be a regular file owned by root";
    Platform platform{fx.loop, serial, fx.hid, fx.random, fx.ui, fx.resources, support::kNoProgramFile};
    Context ctx(platform, Settings{});
    LinkAttach(ctx);

    support::TempDir dir;
    ProgramOptions options;
    options.jsonFile = dir.path() + "/result.json";
    ProgramReporting reporting;
    std::vector<std::string> shownInWindow;
    reporting.showWarning = [&](const std::string& text) { shownInWindow.push_back(text); };
    std::string error;
    ASSERT_TRUE(reporting.open(options, error)) << error;
    ShellServices services;
    {
        const auto wired = reporting.wire(ctx, services);
        ::testing::internal::CaptureStderr();
        ctx.rs.AMinit(true);
        ctx.rs.AMinit(true);                          // shown once however often the list is built
        ctx.rs.onWriteError("WRITE ERROR: timeout");  // not a security warning: status lines only
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "isp: " + serial.warning + "\n");
        EXPECT_EQ(shownInWindow, std::vector<std::string>{serial.warning});  // a window shows it once
        reporting.writeWithoutSession(2);
    }
    // The status lines still show both, where the console shows them.
    const StatusPanel& status = ctx.ui().status();
    ASSERT_EQ(status.count(), 2);
    EXPECT_EQ(status.line(0).rfind("Port map /etc/isp/ports", 0), 0u) << status.line(0);
    EXPECT_EQ(status.currentTrimmed(), "WRITE ERROR: timeout");
    std::ifstream in(options.jsonFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto j = nlohmann::json::parse(text);
    EXPECT_EQ(j["warnings"], nlohmann::json::array({serial.warning})) << text;
}

}  // namespace
}  // namespace isp
