// isp-devsim's help text against its parser's own option list.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/child.h"
#include "tools/devsim/pty/command_line.h"

namespace isp::devsim {
namespace {

int RunDevsim(const std::string& args, std::string& output) {
    return isp::support::RunCommand(std::string(ISP_DEVSIM_EXE) + " " + args, output);
}

TEST(DevsimCommandLine, HelpListsEveryOptionTheParserTakes) {
    const std::vector<std::string> names = optionNames();
    ASSERT_GT(names.size(), 50u);
    const std::string help = helpText();
    for (const std::string& n : names) EXPECT_NE(help.find("\n  " + n + " "), std::string::npos) << n;
    std::string printed;
    EXPECT_EQ(RunDevsim("--help", printed), 0);
    EXPECT_EQ(printed, help);
}

TEST(DevsimCommandLine, VersionAloneIsTheProgramsAndWithAValueTheDevicesFirmware) {
    std::string out;
    EXPECT_EQ(RunDevsim("--version", out), 0);
    EXPECT_EQ(out.rfind("isp-devsim ", 0), 0u) << out;
    EXPECT_EQ(RunDevsim("--type 3 --version --silent", out), 0);
    EXPECT_EQ(out.rfind("isp-devsim ", 0), 0u) << out;
    // With a value it configures the device; a bad option after it is still reported.
    EXPECT_EQ(RunDevsim("--type 3 --version 2.04 --bogus", out), 64);
    EXPECT_NE(out.find("unknown option --bogus"), std::string::npos) << out;
    EXPECT_EQ(RunDevsim("--port x", out), 2);
}

}  // namespace
}  // namespace isp::devsim
