// The JSON outputs and the audit log read device text as the console and the window show it.
#include "app/session_report.h"

#include <gtest/gtest.h>

#include "app/program_reporting.h"
#include "app/shell/display_text.h"

namespace isp {
namespace {

// One set of bytes, one text: a C1 byte, a right-to-left override, a Latin-1 letter, an escape.
TEST(SessionReportText, DeviceTextReadsAsOnTheConsole) {
    const std::string versions[] = {"V5.10\x85", "V1\xE2\x80\xAEgpj.exe", "R\xE9v \x1b[2J", "plain 510"};
    for (const std::string& raw : versions) {
        SCOPED_TRACE(raw);
        const std::string shown = DisplayText(raw);
        EXPECT_EQ(TextFromDevice(raw), shown);
        SessionReport r;
        r.deviceVersion = TextFromDevice(raw);
        r.stages.push_back({TextFromDevice("Programming " + raw), "", 0});
        const std::string json = ReportJson(r);
        EXPECT_EQ(json.find("\xE2\x80\xAE"), std::string::npos) << json;
        EXPECT_EQ(json.find('\x1b'), std::string::npos) << json;
        EXPECT_EQ(AuditRecordOf(r).versionBefore, shown);
    }
    EXPECT_EQ(TextFromDevice("V5.10\x85"), "V5.10\\x85");  // escaped, not dropped
}

}  // namespace
}  // namespace isp
