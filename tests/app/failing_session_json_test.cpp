// The JSON result of a session that reached the device and then failed, with device texts that
// need escaping (a quote, a backslash, a line break, a control byte): it must stay one line of
// valid JSON that gives back the same texts, and its audit row keeps the version the device has.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/program_reporting.h"
#include "app/session_report.h"

namespace isp {
namespace {

TEST(FailingSessionJson, TextsNeedingEscapesRoundTripAndTheAuditRowKeepsTheOldVersion) {
    SessionReport r;
    r.port = "COM\"7";
    r.deviceType = 94;
    r.deviceName = "Keypad \"A\\B\"\nsecond\x01";
    r.deviceVersion = "2.03 \"old\"";
    r.fileVersion = "2.04";
    r.serialNumber = "12\t34";
    r.stages.push_back({"Verifying \"x\"", "ERROR\x1f", 12});
    r.warnings.push_back("port map \"unsafe\"\r\n");
    r.result = 4;
    r.exitCode = 4;
    r.reachedDevice = true;
    r.audit = "written";

    const std::string line = ReportJson(r);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    for (char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << line;
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(line)) << line;
    EXPECT_EQ(j["port"], r.port);
    EXPECT_EQ(j["device"]["name"], r.deviceName);
    EXPECT_EQ(j["device"]["type"], 94);
    EXPECT_EQ(j["serial_number"], r.serialNumber) << line;
    EXPECT_EQ(j["stages"][0]["name"], r.stages[0].name);
    EXPECT_EQ(j["stages"][0]["outcome"], r.stages[0].outcome);
    EXPECT_EQ(j["result"], 4);
    EXPECT_EQ(j["exit_code"], 4);
    EXPECT_EQ(j["reached_device"], true);
    EXPECT_EQ(j["audit"]["record"], "written") << line;

    const AuditRecord a = AuditRecordOf(r);
    EXPECT_EQ(a.result, 4);
    EXPECT_EQ(a.exitCode, 4u);
    EXPECT_EQ(a.deviceName, r.deviceName);
    EXPECT_EQ(a.versionBefore, r.deviceVersion);
    EXPECT_EQ(a.versionAfter, r.deviceVersion);  // nothing new went in
}

}  // namespace
}  // namespace isp
