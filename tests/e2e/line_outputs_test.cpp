// What a production line gets beyond the exit status, from the built programs against isp-devsim
// on pseudo-terminals: the JSON result and progress lines of a real session, its audit record and
// the export by isp-log, a locked audit database, and isp-batch over three stations.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "families/access_constants.h"
#include "tests/e2e/e2e_world.h"
#include "tests/support/run_files.h"

using namespace isp::e2e;
using isp::support::ReadFile;
using Json = nlohmann::json;

namespace {

// Parses each non-empty line as one JSON value. An invalid line makes Json::parse throw, and the
// test then fails with that exception.
std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(Json::parse(l));
    return out;
}

// Accepts only strings of the fixed-width UTC form with milliseconds and a trailing Z. Because the
// width is fixed, two such strings compare in time order as plain strings.
bool IsoTime(const Json& j) {
    return j.is_string() && std::regex_match(j.get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"));
}

TEST(LineOutputs, JsonResultProgressAndAuditRecordOfARealSession) {
    // The program would put its audit log in that system directory instead of the world's state
    // directory, and the checks of auditDb() would then not see it.
    if (fs::exists("/var/lib/isp")) GTEST_SKIP() << "/var/lib/isp exists: the audit log would go there";
    World line;
    ASSERT_TRUE(line.startDevice({}));
    const fs::path jsonFile = line.dir() / "result.json";
    // The result goes to a file, and "-" sends the progress lines to stdout. That is why the
    // status lines are expected on stderr below.
    const ProcessRun r = line.ispApart("isp-demo", "1", {"--json", jsonFile.string(), "--progress-json", "-"});
    ASSERT_EQ(r.status, 6) << r.out << r.err;
    // The devices are stopped before the dump is checked, because a device writes its dump as it
    // stops.
    line.stopDevices();
    EXPECT_TRUE(line.dumpHoldsImage());
    // Stdout holds JSON lines only; the status lines and the RESULT line went to stderr.
    EXPECT_NE(r.err.find("RESULT=6 REGION=- EXITCODE=6"), std::string::npos) << r.err;

    const std::vector<Json> results = JsonLines(ReadFile(jsonFile));
    ASSERT_EQ(results.size(), 1u);
    const Json& j = results[0];
    EXPECT_EQ(j["port"], "COM1");
    // A session on a serial port has no USB path. The null region matches "REGION=-" in the RESULT
    // line.
    EXPECT_TRUE(j["usb_path"].is_null());
    EXPECT_EQ(j["device"]["type"], 1);
    EXPECT_TRUE(j["device"]["name"].is_string() && !j["device"]["name"].get<std::string>().empty());
    EXPECT_TRUE(j["file"]["version"].is_string());
    EXPECT_NE(j["file"]["version"].get<std::string>().find("2.04"), std::string::npos) << j.dump();
    EXPECT_TRUE(j["region"].is_null());
    EXPECT_EQ(j["result"], 6);
    EXPECT_EQ(j["exit_code"], 6);
    EXPECT_EQ(j["result_text"], "programmed");
    EXPECT_EQ(j["reached_device"], true);
    EXPECT_EQ(j["audit"]["record"], "written") << j.dump();
    EXPECT_TRUE(j["audit"]["warning"].is_null()) << j.dump();
    EXPECT_TRUE(IsoTime(j["start"]) && IsoTime(j["end"])) << j.dump();
    // This is a plain string comparison, which orders the times correctly only because IsoTime has
    // already checked the fixed format.
    EXPECT_LE(j["start"].get<std::string>(), j["end"].get<std::string>());
    ASSERT_TRUE(j["stages"].is_array());
    bool erased = false;
    int64_t stageSum = 0;
    for (const Json& s : j["stages"]) {
        ASSERT_TRUE(s["name"].is_string() && s["outcome"].is_string() && s["duration_ms"].is_number_integer()) << s;
        EXPECT_GE(s["duration_ms"].get<int64_t>(), 0);
        stageSum += s["duration_ms"].get<int64_t>();
        // Each stage whose name contains "Erasing" overwrites erased, so the last such stage
        // decides the check.
        if (s["name"].get<std::string>().find("Erasing") != std::string::npos) erased = s["outcome"] == "ok";
    }
    EXPECT_TRUE(erased) << j["stages"].dump(1);
    // The stage durations may exceed the total by at most 50 ms. For example, stages of 100 and
    // 200 ms pass with a total of 260 (300 ≤ 310) but fail with 240 (300 > 290).
    EXPECT_LE(stageSum, j["duration_ms"].get<int64_t>() + 50);

    // Progress: stages in order, percentages, and the result event last with the same report.
    const std::vector<Json> progress = JsonLines(r.out);
    // At least a start event, something in between and the result event.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front()["event"], "start");
    EXPECT_EQ(progress.back()["event"], "result");
    EXPECT_EQ(progress.back()["result"], 6);
    // The result event must carry exactly the same stages array as the result file.
    EXPECT_EQ(progress.back()["stages"], j["stages"]);
    size_t percentages = 0, stages = 0, named = 0;
    for (const Json& p : progress) {
        percentages += p["event"] == "progress" ? 1 : 0;
        // Only stage events with a non-empty stage name count. Their number must equal the number
        // of named stages in the report.
        stages += p["event"] == "stage" && p["stage"] != "" ? 1 : 0;
    }
    for (const Json& s : j["stages"]) named += s["name"] != "" ? 1 : 0;
    EXPECT_GT(percentages, 0u);
    EXPECT_EQ(stages, named);
    EXPECT_EQ(j["stages"].back()["outcome"], "program successfully updated");

    // The audit record of that session, and its export.
    const ProcessRun csv = line.tool("isp-log", {"--db", line.auditDb().string(), "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::istringstream rows(csv.out);
    std::string header, row, extra;
    std::getline(rows, header);
    std::getline(rows, row);
    // A further line is allowed only if it is empty, so the export holds exactly one record.
    EXPECT_FALSE(std::getline(rows, extra) && !extra.empty());
    // The trailing "\r" is there because getline splits on "\n" only and the CSV lines end in
    // "\r\n".
    EXPECT_EQ(header, "time,host,port,usb_path,device_type,device_name,version_before,version_after,region,"
                      "serial_number,result,exit_code,duration_ms\r");
    // The row must begin with the session's start time, followed by a comma.
    EXPECT_EQ(row.rfind(j["start"].get<std::string>() + ",", 0), 0u) << row;
    // The port, an empty usb_path and device type 1, side by side.
    EXPECT_NE(row.find(",COM1,,1,"), std::string::npos) << row;
    // The result and the exit code, both 6.
    EXPECT_NE(row.find(",6,6,"), std::string::npos) << row;

    // Every filter here matches the record: result 6, type 1, and a since bound equal to the date
    // part (the first ten characters) of the start time.
    const ProcessRun json = line.tool("isp-log", {"--db", line.auditDb().string(), "--format", "json", "--result", "6",
                                                  "--type", "1", "--since", j["start"].get<std::string>().substr(0, 10)});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json rec = Json::parse(json.out);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0]["port"], "COM1");
    EXPECT_EQ(rec[0]["version_after"], j["file"]["version"]);
    EXPECT_EQ(rec[0]["exit_code"], 6);
    // Filters that exclude it.
    for (const std::vector<std::string>& f : std::vector<std::vector<std::string>>{
             {"--result", "4"}, {"--type", "2"}, {"--until", "2000-01-01"}, {"--since", "2999-01-01"}}) {
        // Each filter set excludes the record: another result, another type, an until bound long
        // past, and a since bound far ahead. Each must give an empty JSON array.
        std::vector<std::string> args = {"--db", line.auditDb().string(), "--format", "json"};
        args.insert(args.end(), f.begin(), f.end());
        const ProcessRun none = line.tool("isp-log", args);
        EXPECT_EQ(Json::parse(none.out).size(), 0u) << f[0];
    }
    // No secrets: neither the device's entry string nor the key of the secure frames is stored.
    const std::string db = ReadFile(line.auditDb());
    // The default access settings give the same entry bytes and frame key the device was reached
    // with. The raw database file is then searched for them byte by byte.
    isp::Settings settings;
    isp::AddAccessDefaults(settings);
    const isp::Bytes& entry = isp::AccessBytes(settings, isp::access::Entry("1"));
    // An empty entry would make the search below prove nothing.
    ASSERT_FALSE(entry.empty());
    EXPECT_EQ(db.find(std::string(entry.begin(), entry.end())), std::string::npos);
    // Only the first 8 bytes of the key are searched for.
    EXPECT_EQ(db.find(std::string(settings.secureFrameKey.begin(), settings.secureFrameKey.begin() + 8)),
              std::string::npos);
}

// A session that fails after it reached the device leaves its audit record and its JSON result too:
// a failure on the line is exactly what the audit log is read for.
TEST(LineOutputs, AFailedSessionThatReachedTheDeviceIsRecorded) {
    if (fs::exists("/var/lib/isp")) GTEST_SKIP() << "/var/lib/isp exists: the audit log would go there";
    World line;
    // With "--corrupt-writes" the run must end with status 4.
    ASSERT_TRUE(line.startDevice({"--corrupt-writes"}));
    const fs::path jsonFile = line.dir() / "result.json";
    const ProcessRun r = line.ispApart("isp-demo", "1", {"--json", jsonFile.string()});
    ASSERT_EQ(r.status, 4) << r.out << r.err;
    line.stopDevices();
    const std::vector<Json> results = JsonLines(ReadFile(jsonFile));
    ASSERT_EQ(results.size(), 1u);
    const Json& j = results[0];
    EXPECT_EQ(j["result"], 4);
    EXPECT_EQ(j["reached_device"], true);
    EXPECT_EQ(j["audit"]["record"], "written") << j.dump();

    const ProcessRun listed = line.tool("isp-log", {"--db", line.auditDb().string(), "--format", "json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const Json rows = Json::parse(listed.out);
    ASSERT_EQ(rows.size(), 1u) << listed.out;
    EXPECT_EQ(rows[0]["port"], "COM1");
    EXPECT_EQ(rows[0]["device_type"], 1);
    EXPECT_EQ(rows[0]["result"], 4);
    EXPECT_EQ(rows[0]["exit_code"], 4);
    // The version recorded before programming must equal the device version reported in the JSON
    // result.
    EXPECT_EQ(rows[0]["version_before"], j["device"]["version"]) << rows.dump() << "\n" << j.dump();
}

TEST(LineOutputs, ALockedAuditDatabaseKeepsTheRecordInTheSpoolWithOneWarningAndTheSessionGoesOn) {
    if (fs::exists("/var/lib/isp")) GTEST_SKIP() << "/var/lib/isp exists: the audit log would go there";
    World line;
    ASSERT_TRUE(line.startDevice({}));
    // The directory must exist before this test opens the database itself, ahead of the program.
    fs::create_directories(line.auditDb().parent_path());
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(line.auditDb().c_str(), &holder), SQLITE_OK);
    // The open exclusive transaction holds the database lock, so the session cannot write its
    // record while it runs.
    ASSERT_EQ(sqlite3_exec(holder, "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    const fs::path jsonFile = line.dir() / "result.json";
    const ProcessRun r = line.ispApart("isp-demo", "1", {"--json", jsonFile.string()});
    // The session waited for the database, then kept its record beside it.
    size_t spoolFiles = 0;
    // Only files named with the "audit.db.spool-" prefix next to the database count.
    for (const auto& e : fs::directory_iterator(line.auditDb().parent_path()))
        if (e.path().filename().string().rfind("audit.db.spool-", 0) == 0) ++spoolFiles;
    EXPECT_EQ(spoolFiles, 1u);
    // The lock is released before isp-log runs, so it can write the spooled record into the
    // database.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    const std::vector<Json> results = JsonLines(ReadFile(jsonFile));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["audit"]["record"], "spooled") << results[0].dump();
    EXPECT_NE(results[0]["audit"]["warning"].get<std::string>().find("kept in"), std::string::npos);
    // isp-log writes the spooled record in and lists it.
    const ProcessRun listed = line.tool("isp-log", {"--db", line.auditDb().string(), "--format", "json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_EQ(Json::parse(listed.out).size(), 1u) << listed.out;
    // The listed record is the one from the spool, with the session's exit code 6.
    EXPECT_EQ(Json::parse(listed.out)[0]["exit_code"], 6);
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    line.stopDevices();
    EXPECT_TRUE(line.dumpHoldsImage());
    size_t warnings = 0;
    // Counts occurrences of "Audit log" on stderr, so exactly one warning is allowed for the whole
    // session.
    for (size_t at = r.err.find("Audit log"); at != std::string::npos; at = r.err.find("Audit log", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 1u) << r.err;
    EXPECT_NE(r.err.find("locked"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kept in"), std::string::npos) << r.err;
    // With no "--progress-json" on stdout, the RESULT line is expected on stdout, unlike in the
    // first test.
    EXPECT_NE(r.out.find("RESULT=6 REGION=- EXITCODE=6"), std::string::npos) << r.out;
}

TEST(LineOutputs, BatchOverThreeStationsWithOneFailing) {
    World line;
    ASSERT_TRUE(line.startDevice({}, 1));
    // Only station 2 gets "--corrupt-writes", so exactly one of the three stations fails.
    ASSERT_TRUE(line.startDevice({"--corrupt-writes"}, 2));
    ASSERT_TRUE(line.startDevice({}, 3));
    const ProcessRun r = line.tool("isp-batch", {"--program", (line.dir() / "isp-demo").string(), "1", "2", "3"}, 240);
    // One failing station makes isp-batch end with status 1.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    line.stopDevices();
    EXPECT_TRUE(line.dumpHoldsImage(1));
    EXPECT_TRUE(line.dumpHoldsImage(3));
    // Station 2's memory must not hold the image after its failed run.
    EXPECT_FALSE(line.dumpHoldsImage(2));
    // Each summary row starts after a newline: the port, spaces, the status, then the result text.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nCOM1 +6 +programmed )"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nCOM2 +4 +error/refusal )"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nCOM3 +6 +programmed )"))) << r.out;
    EXPECT_NE(r.out.find("2 of 3 stations succeeded"), std::string::npos) << r.out;
    // Progress lines from the stations' JSON progress came before the summary.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(COM2 +Programming +\d+%)"))) << r.out;
}

TEST(LineOutputs, BatchStoppedStopsEveryStation) {
    World line;
    // "--write-us 20000" slows every write, so all three sessions are still running 2.5 s in.
    for (int port : {1, 2, 3}) ASSERT_TRUE(line.startDevice({"--write-us", "20000"}, port));
    const auto start = std::chrono::steady_clock::now();
    // SIGINT is paired with a condition that turns true 2500 ms after the start.
    const Interrupt stop{SIGINT, [start] { return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(2500); }};
    const ProcessRun r = line.tool("isp-batch", {"--program", (line.dir() / "isp-demo").string(), "1", "2", "3"}, 120, &stop);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    // A stopped batch is expected to end with status 130, and well within its 120 s limit.
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_LT(seconds.count(), 60);
    // The count of succeeded stations is not fixed, because a station may finish its step before
    // it stops.
    EXPECT_NE(r.out.find(" of 3 stations succeeded"), std::string::npos) << r.out;
    // Every station ended with a result of its own (stopped, not killed); a station that was in a
    // step that Stop cannot cut finishes it first.
    for (const char* port : {"COM1", "COM2", "COM3"})
        EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("\n") + port + R"( +[0-6] )"))) << port << "\n" << r.out;
}

}  // namespace
