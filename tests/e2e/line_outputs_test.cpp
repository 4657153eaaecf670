// What a production line gets beyond the exit status, from the built programs against isp-devsim
// on pseudo-terminals: the JSON result and progress lines of a real session, its audit record and
// the export by isp-log, a locked audit database, and isp-batch over three stations.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "families/access_constants.h"
#include "tools/isp-pack/packtool.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

const fs::path kBin = ISP_BINARY_DIR;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Ran {
    int status = -1;
    std::string out, err;
};

// Runs argv with the extra environment; stdout and stderr apart; killed after limitS seconds.
// signalAfterMs >= 0: SIGINT is sent to the process that long after its start.
Ran RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, int limitS,
        int signalAfterMs = -1) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1], null}) close(fd);
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Ran r;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(limitS);
    bool signalled = signalAfterMs < 0;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (!signalled && now >= start + std::chrono::milliseconds(signalAfterMs)) {
            kill(pid, SIGINT);
            signalled = true;
        }
        pollfd p[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        if (poll(p, 2, 20) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n <= 0) (i == 0 ? outOpen : errOpen) = false;
            else (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A line: the demo updater, a port directory, simulated devices on COM1.., a state directory
// for the audit log.
class Line {
public:
    Line() {
        char tmpl[] = "/tmp/isp-line-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::create_directory(dir_ / "ports");
        fs::create_directory(dir_ / "state");
        isp::pack::DemoImage demo;
        demo.type = 1;
        demo.version = "2.04";
        demo.kind = isp::KindNumber(17);
        demo.fill = isp::pack::Fill::Random;
        demo.seed = 1;
        std::string error;
        isp::pack::BuildDemoImage(demo, image_, error);
        const std::string program = ReadFile(kBin / "isp");
        isp::pack::Bytes file;
        isp::pack::BuildProgramFile(std::vector<uint8_t>(program.begin(), program.end()), {image_}, file, error);
        std::ofstream(dir_ / "isp-demo", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        fs::permissions(dir_ / "isp-demo", fs::perms::owner_all);
    }
    ~Line() {
        for (size_t i = 0; i < devices_.size(); ++i) stopDevice(i);
        fs::remove_all(dir_);
    }

    // Starts the demo device (type 1) on COM<port>; extra options for isp-devsim.
    ::testing::AssertionResult startDevice(int port, const std::vector<std::string>& extra = {}) {
        const fs::path ready = dir_ / ("ready" + std::to_string(port));
        std::vector<std::string> argv = {(kBin / "isp-demo-device").string(), (kBin / "isp-devsim").string(), "1",
                                         "--kind", "17", "--ports-dir", (dir_ / "ports").string(), "--port",
                                         std::to_string(port), "--ready-file", ready.string(), "--dump",
                                         (dir_ / ("dump" + std::to_string(port))).string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> a;
            for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            execv(a[0], a.data());
            _exit(127);
        }
        devices_.push_back(pid);
        for (int i = 0; i < 1000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fs::exists(ready)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "device on COM" << port << " did not come up";
    }
    void stopDevice(size_t i) {
        if (devices_[i] <= 0) return;
        kill(devices_[i], SIGTERM);
        waitpid(devices_[i], nullptr, 0);
        devices_[i] = 0;
    }
    void stopDevices() {
        for (size_t i = 0; i < devices_.size(); ++i) stopDevice(i);
    }
    bool programmed(int port) const {
        const std::string d = ReadFile(dir_ / ("dump" + std::to_string(port)));
        return d.size() >= 50 * 128 && std::equal(image_.begin(), image_.begin() + 50 * 128, d.begin(),
                                                   [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    }

    std::vector<std::string> env() const {
        return {"ISP_UI=console", "ISP_PORTS_DIR=" + (dir_ / "ports").string(),
                "XDG_STATE_HOME=" + (dir_ / "state").string(), "HOME=" + dir_.string()};
    }
    fs::path auditDb() const { return dir_ / "state" / "isp" / "audit.db"; }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    std::vector<pid_t> devices_;
    isp::pack::Bytes image_;
};

std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(Json::parse(l));
    return out;
}

bool IsoTime(const Json& j) {
    return j.is_string() && std::regex_match(j.get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"));
}

TEST(LineOutputs, JsonResultProgressAndAuditRecordOfARealSession) {
    if (fs::exists("/var/lib/isp")) GTEST_SKIP() << "/var/lib/isp exists: the audit log would go there";
    Line line;
    ASSERT_TRUE(line.startDevice(1));
    const fs::path jsonFile = line.dir() / "result.json";
    const Ran r = RunProcess({(line.dir() / "isp-demo").string(), "1", "FULLAUTO", "--json", jsonFile.string(),
                       "--progress-json", "-"},
                      line.env(), 120);
    ASSERT_EQ(r.status, 6) << r.out << r.err;
    line.stopDevices();
    EXPECT_TRUE(line.programmed(1));
    // Stdout holds JSON lines only; the status lines and the RESULT line went to stderr.
    EXPECT_NE(r.err.find("RESULT=6 REGION=- EXITCODE=6"), std::string::npos) << r.err;

    const std::vector<Json> results = JsonLines(ReadFile(jsonFile));
    ASSERT_EQ(results.size(), 1u);
    const Json& j = results[0];
    EXPECT_EQ(j["port"], "COM1");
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
    EXPECT_LE(j["start"].get<std::string>(), j["end"].get<std::string>());
    ASSERT_TRUE(j["stages"].is_array());
    bool erased = false;
    int64_t stageSum = 0;
    for (const Json& s : j["stages"]) {
        ASSERT_TRUE(s["name"].is_string() && s["outcome"].is_string() && s["duration_ms"].is_number_integer()) << s;
        EXPECT_GE(s["duration_ms"].get<int64_t>(), 0);
        stageSum += s["duration_ms"].get<int64_t>();
        if (s["name"].get<std::string>().find("Erasing") != std::string::npos) erased = s["outcome"] == "ok";
    }
    EXPECT_TRUE(erased) << j["stages"].dump(1);
    EXPECT_LE(stageSum, j["duration_ms"].get<int64_t>() + 50);

    // Progress: stages in order, percentages, and the result event last with the same report.
    const std::vector<Json> progress = JsonLines(r.out);
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front()["event"], "start");
    EXPECT_EQ(progress.back()["event"], "result");
    EXPECT_EQ(progress.back()["result"], 6);
    EXPECT_EQ(progress.back()["stages"], j["stages"]);
    size_t percentages = 0, stages = 0, named = 0;
    for (const Json& p : progress) {
        percentages += p["event"] == "progress" ? 1 : 0;
        stages += p["event"] == "stage" && p["stage"] != "" ? 1 : 0;
    }
    for (const Json& s : j["stages"]) named += s["name"] != "" ? 1 : 0;
    EXPECT_GT(percentages, 0u);
    EXPECT_EQ(stages, named);
    EXPECT_EQ(j["stages"].back()["outcome"], "program successfully updated");

    // The audit record of that session, and its export.
    const Ran csv = RunProcess({(kBin / "isp-log").string(), "--db", line.auditDb().string(), "--format", "csv"}, {}, 20);
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::istringstream rows(csv.out);
    std::string header, row, extra;
    std::getline(rows, header);
    std::getline(rows, row);
    EXPECT_FALSE(std::getline(rows, extra) && !extra.empty());
    EXPECT_EQ(header, "time,host,port,usb_path,device_type,device_name,version_before,version_after,region,"
                      "serial_number,result,exit_code,duration_ms\r");
    EXPECT_EQ(row.rfind(j["start"].get<std::string>() + ",", 0), 0u) << row;
    EXPECT_NE(row.find(",COM1,,1,"), std::string::npos) << row;
    EXPECT_NE(row.find(",6,6,"), std::string::npos) << row;

    const Ran json = RunProcess({(kBin / "isp-log").string(), "--db", line.auditDb().string(), "--format", "json",
                          "--result", "6", "--type", "1", "--since", j["start"].get<std::string>().substr(0, 10)},
                         {}, 20);
    ASSERT_EQ(json.status, 0) << json.err;
    const Json rec = Json::parse(json.out);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0]["port"], "COM1");
    EXPECT_EQ(rec[0]["version_after"], j["file"]["version"]);
    EXPECT_EQ(rec[0]["exit_code"], 6);
    // Filters that exclude it.
    for (const std::vector<std::string>& f : std::vector<std::vector<std::string>>{
             {"--result", "4"}, {"--type", "2"}, {"--until", "2000-01-01"}, {"--since", "2999-01-01"}}) {
        std::vector<std::string> argv = {(kBin / "isp-log").string(), "--db", line.auditDb().string(), "--format", "json"};
        argv.insert(argv.end(), f.begin(), f.end());
        const Ran none = RunProcess(argv, {}, 20);
        EXPECT_EQ(Json::parse(none.out).size(), 0u) << f[0];
    }
    // No secrets: neither the device's entry string nor the key of the secure frames is stored.
    const std::string db = ReadFile(line.auditDb());
    isp::Settings settings;
    isp::AddAccessDefaults(settings);
    const isp::Bytes& entry = isp::AccessBytes(settings, isp::access::Entry("1"));
    ASSERT_FALSE(entry.empty());
    EXPECT_EQ(db.find(std::string(entry.begin(), entry.end())), std::string::npos);
    EXPECT_EQ(db.find(std::string(settings.secureFrameKey.begin(), settings.secureFrameKey.begin() + 8)),
              std::string::npos);
}

TEST(LineOutputs, ALockedAuditDatabaseKeepsTheRecordInTheSpoolWithOneWarningAndTheSessionGoesOn) {
    if (fs::exists("/var/lib/isp")) GTEST_SKIP() << "/var/lib/isp exists: the audit log would go there";
    Line line;
    ASSERT_TRUE(line.startDevice(1));
    fs::create_directories(line.auditDb().parent_path());
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(line.auditDb().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    const fs::path jsonFile = line.dir() / "result.json";
    const Ran r = RunProcess({(line.dir() / "isp-demo").string(), "1", "FULLAUTO", "--json", jsonFile.string()},
                             line.env(), 120);
    // The session waited for the database, then kept its record beside it.
    size_t spoolFiles = 0;
    for (const auto& e : fs::directory_iterator(line.auditDb().parent_path()))
        if (e.path().filename().string().rfind("audit.db.spool-", 0) == 0) ++spoolFiles;
    EXPECT_EQ(spoolFiles, 1u);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    const std::vector<Json> results = JsonLines(ReadFile(jsonFile));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["audit"]["record"], "spooled") << results[0].dump();
    EXPECT_NE(results[0]["audit"]["warning"].get<std::string>().find("kept in"), std::string::npos);
    // isp-log writes the spooled record in and lists it.
    const Ran listed = RunProcess({(kBin / "isp-log").string(), "--db", line.auditDb().string(), "--format", "json"},
                                  {}, 20);
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_EQ(Json::parse(listed.out).size(), 1u) << listed.out;
    EXPECT_EQ(Json::parse(listed.out)[0]["exit_code"], 6);
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    line.stopDevices();
    EXPECT_TRUE(line.programmed(1));
    size_t warnings = 0;
    for (size_t at = r.err.find("Audit log"); at != std::string::npos; at = r.err.find("Audit log", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 1u) << r.err;
    EXPECT_NE(r.err.find("locked"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kept in"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("RESULT=6 REGION=- EXITCODE=6"), std::string::npos) << r.out;
}

TEST(LineOutputs, BatchOverThreeStationsWithOneFailing) {
    Line line;
    ASSERT_TRUE(line.startDevice(1));
    ASSERT_TRUE(line.startDevice(2, {"--corrupt-writes"}));
    ASSERT_TRUE(line.startDevice(3));
    const Ran r = RunProcess({(kBin / "isp-batch").string(), "--program", (line.dir() / "isp-demo").string(), "1", "2", "3"},
                      line.env(), 240);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    line.stopDevices();
    EXPECT_TRUE(line.programmed(1));
    EXPECT_TRUE(line.programmed(3));
    EXPECT_FALSE(line.programmed(2));
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nCOM1 +6 +programmed )"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nCOM2 +4 +error/refusal )"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nCOM3 +6 +programmed )"))) << r.out;
    EXPECT_NE(r.out.find("2 of 3 stations succeeded"), std::string::npos) << r.out;
    // Progress lines from the stations' JSON progress came before the summary.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(COM2 +Programming +\d+%)"))) << r.out;
}

TEST(LineOutputs, BatchStoppedStopsEveryStation) {
    Line line;
    for (int port : {1, 2, 3}) ASSERT_TRUE(line.startDevice(port, {"--write-us", "20000"}));
    const auto start = std::chrono::steady_clock::now();
    const Ran r = RunProcess({(kBin / "isp-batch").string(), "--program", (line.dir() / "isp-demo").string(), "1", "2", "3"},
                      line.env(), 120, 2500);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_LT(seconds.count(), 60);
    EXPECT_NE(r.out.find(" of 3 stations succeeded"), std::string::npos) << r.out;
    // Every station ended with a result of its own (stopped, not killed); a station that was in a
    // step that Stop cannot cut finishes it first.
    for (const char* port : {"COM1", "COM2", "COM3"})
        EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("\n") + port + R"( +[0-6] )"))) << port << "\n" << r.out;
}

}  // namespace
