// isp-devsim's help text against its parser's own option list.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/child.h"
#include "tools/devsim/hid/usb_types.h"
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

Options Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "isp-devsim");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Every simulated USB type is taken by --hid-type with its row's behaviour, reports, id, text and
// chip (unless a kind is named), and the help and the refusal list the table's types.
TEST(DevsimCommandLine, HidTypeTakesItsRowOfTheSimulatedTypes) {
    ASSERT_FALSE(usbTypes().empty());
    for (const UsbType& row : usbTypes()) {
        SCOPED_TRACE(row.type);
        const Options o = Parse({"--hid-bus", "x", "--hid-type", std::to_string(row.type)});
        EXPECT_EQ(o.hid.behaviour, row.behaviour);
        const uint16_t length = row.reports == UsbReportForm::Plain ? kPlainReportLength : uint16_t{64};
        EXPECT_EQ(o.hid.inputReportLength, length);
        EXPECT_EQ(o.hid.outputReportLength, length);
        EXPECT_EQ(o.hid.productId, row.productId);
        EXPECT_EQ(o.hid.doneText, row.doneText);
        EXPECT_EQ(o.hid.isp.kind, row.chipKind);
        EXPECT_EQ(Parse({"--hid-type", std::to_string(row.type), "--kind", "5"}).hid.isp.kind, 5);
        EXPECT_NE(helpText().find(std::to_string(row.type)), std::string::npos);
    }
    EXPECT_NE(helpText().find("USB module type: " + usbTypeList() + "\n"), std::string::npos) << helpText();
    std::string out;
    EXPECT_EQ(RunDevsim("--hid-type 106", out), 2);
    EXPECT_NE(out.find("--hid-type wants " + usbTypeList()), std::string::npos) << out;
    EXPECT_EQ(RunDevsim("--hid-type 65641", out), 2) << "a number that only its low 16 bits would make a type";
}

}  // namespace
}  // namespace isp::devsim
