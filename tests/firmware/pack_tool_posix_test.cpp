// isp-pack's help and its treatment of unknown options.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include "tests/support/child.h"

namespace {

int RunPackTool(const std::string& args, std::string& output) {
    return isp::support::RunCommand(std::string(ISP_PACK_PATH) + " " + args, output);
}

TEST(IspPackTool, HelpListsEveryOptionAndTheParserAcceptsEachOne) {
    std::string help;
    ASSERT_EQ(RunPackTool("--help", help), 0);
    EXPECT_NE(help.find("Exit status"), std::string::npos);
    std::set<std::string> options;
    const std::regex optionLine(R"((^|\n)  (-[-a-z]*) )");
    for (std::sregex_iterator it(help.begin(), help.end(), optionLine), end; it != end; ++it)
        options.insert((*it)[2]);
    for (const char* o : {"--type", "--version", "--kind", "--fill", "--seed", "--date", "--name", "--language", "-o",
                          "--help"})
        EXPECT_TRUE(options.count(o)) << o << " missing from:\n" << help;
    // Every listed demo-image option is one the parser knows: it never answers "unknown option".
    std::string out;
    for (const std::string& o : options) {
        if (o == "--help" || o == "--version") continue;
        EXPECT_NE(RunPackTool("demo-image " + o + " 1", out), 64) << o << ": " << out;
    }
    std::string version;
    EXPECT_EQ(RunPackTool("--version", version), 0);
    EXPECT_EQ(version.rfind("isp-pack ", 0), 0u) << version;
}

TEST(IspPackTool, UnknownOptionsAndCommandsEndWith64) {
    std::string out;
    for (const char* args : {"--bogus", "demo-image --type 1 --colour red", "make --force -o x --program y z", "pack"}) {
        EXPECT_EQ(RunPackTool(args, out), 64) << args;
        EXPECT_NE(out.find("--help"), std::string::npos) << out;
    }
}

}  // namespace
