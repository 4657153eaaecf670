// The audit log under load: many writer processes on one database lose no record, and a record
// that a locked database refuses is kept in a spool file and written, once, by the next writer.
#include "platform/audit/audit_log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace isp {
namespace {

namespace fs = std::filesystem;

AuditRecord Record(int writer, int round) {
    AuditRecord r;
    r.time = "2026-03-01T10:00:00.000Z";
    r.host = "station-" + std::to_string(writer);
    r.port = "COM" + std::to_string(writer + 1);
    r.deviceType = 94;
    r.deviceName = "Keypad\nline two \\ back";
    r.serialNumber = std::to_string(writer * 1000 + round);
    r.result = 6;
    r.exitCode = 6;
    r.durationMs = round;
    return r;
}

std::vector<std::string> SpoolFilesBeside(const std::string& db) {
    std::vector<std::string> out;
    const std::string prefix = fs::path(AuditSpoolPrefix(db)).filename().string();
    for (const auto& e : fs::directory_iterator(fs::path(db).parent_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
    return out;
}

std::multiset<std::string> Serials(const std::string& db) {
    std::vector<AuditRecord> rows;
    std::string error;
    EXPECT_TRUE(ReadAuditRecords(db, {}, rows, error)) << error;
    std::multiset<std::string> out;
    for (const auto& r : rows) out.insert(r.serialNumber);
    return out;
}

TEST(AuditLog, TwentyWriterProcessesOverSeveralRoundsLoseNoRecord) {
    const support::TempDir tmp("isp-audit-load");
    ASSERT_FALSE(tmp.path().empty());
    const std::string db = tmp.file("audit.db");
    constexpr int kWriters = 20, kRounds = 5;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Every round opens its own connection, as every session of a station does.
            int failures = 0;
            for (int round = 0; round < kRounds; ++round)
                if (AppendAuditRecord(db, Record(w, round)).outcome != AuditOutcome::Written) ++failures;
            ::_exit(failures);
        }
        children.push_back(pid);
    }
    int notWritten = 0;
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        notWritten += WEXITSTATUS(status);
    }
    EXPECT_EQ(notWritten, 0);
    const std::multiset<std::string> serials = Serials(db);
    ASSERT_EQ(serials.size(), static_cast<size_t>(kWriters * kRounds));
    for (int w = 0; w < kWriters; ++w)
        for (int round = 0; round < kRounds; ++round)
            EXPECT_EQ(serials.count(std::to_string(w * 1000 + round)), 1u) << w << "/" << round;
    EXPECT_TRUE(SpoolFilesBeside(db).empty());
}

TEST(AuditLog, ARecordRefusedByALockedDatabaseIsSpooledAndFoldedInOnceByTheNextWriter) {
    const support::TempDir tmp("isp-audit-spool");
    ASSERT_FALSE(tmp.path().empty());
    const std::string db = tmp.file("audit.db");
    ASSERT_EQ(AppendAuditRecord(db, Record(1, 0)).outcome, AuditOutcome::Written);

    // Another program holds the write lock throughout the next write.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; INSERT INTO sessions (time) VALUES ('x');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    const AuditAppend kept = AppendAuditRecord(db, Record(2, 0), {.busyMs = 100, .attempts = 2});
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(kept.outcome, AuditOutcome::Spooled);
    EXPECT_NE(kept.warning.find("locked"), std::string::npos) << kept.warning;
    EXPECT_NE(kept.warning.find("kept in"), std::string::npos) << kept.warning;
    ASSERT_EQ(SpoolFilesBeside(db).size(), 1u);
    EXPECT_EQ(Serials(db), (std::multiset<std::string>{"1000"}));

    // The next writer writes its own record and the spooled one, and removes the spool file.
    const AuditAppend next = AppendAuditRecord(db, Record(3, 0));
    EXPECT_EQ(next.outcome, AuditOutcome::Written) << next.warning;
    EXPECT_EQ(next.folded, 1);
    EXPECT_TRUE(SpoolFilesBeside(db).empty());
    std::vector<AuditRecord> rows;
    std::string error;
    ASSERT_TRUE(ReadAuditRecords(db, {}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 3u);
    const AuditRecord& folded = rows[1].serialNumber == "2000" ? rows[1] : rows[2];
    EXPECT_EQ(folded.serialNumber, "2000");
    EXPECT_EQ(folded.deviceName, "Keypad\\x0Aline two \\ back");  // kept through the spool, read escaped
    EXPECT_EQ(folded.port, "COM3");
    EXPECT_EQ(folded.exitCode, 6u);

    // A spool file left behind after its record was written (a writer that stopped between the
    // commit and the removal) is not written twice.
    const AuditAppend again = AppendAuditRecord(db, Record(4, 0), {.busyMs = 0, .attempts = 1});
    ASSERT_EQ(again.outcome, AuditOutcome::Written);
    sqlite3* h2 = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h2), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h2, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(AppendAuditRecord(db, Record(5, 0), {.busyMs = 50, .attempts = 1}).outcome, AuditOutcome::Spooled);
    sqlite3_exec(h2, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(h2);
    const std::vector<std::string> spooled = SpoolFilesBeside(db);
    ASSERT_EQ(spooled.size(), 1u);
    const std::string copy = tmp.file("saved-spool-file");
    fs::copy_file(spooled[0], copy);
    EXPECT_EQ(FoldAuditSpool(db), "");
    fs::rename(copy, spooled[0]);  // the same record once more
    EXPECT_EQ(FoldAuditSpool(db), "");
    EXPECT_TRUE(SpoolFilesBeside(db).empty());
    EXPECT_EQ(Serials(db), (std::multiset<std::string>{"1000", "2000", "3000", "4000", "5000"}));
}

// Rows that another program wrote into the database come out as the console shows device text:
// an escape sequence or a right-to-left override reaches neither the terminal nor an export.
TEST(AuditLog, RecordsAreReadAsDisplayText) {
    support::TempDir dir;
    const std::string db = dir.path() + "/audit.db";
    ASSERT_EQ(AppendAuditRecord(db, Record(0, 0)).outcome, AuditOutcome::Written);
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "UPDATE sessions SET device_name = 'Pad' || char(27) || '[2J',"
                           " version_before = 'V1' || char(8238) || 'gpj.exe', host = 'h' || char(133)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    std::vector<AuditRecord> rows;
    std::string error;
    ASSERT_TRUE(ReadAuditRecords(db, {}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].deviceName, "Pad\\x1B[2J");
    EXPECT_EQ(rows[0].versionBefore, "V1\\xE2\\x80\\xAEgpj.exe");
    EXPECT_EQ(rows[0].host, "h\xC3\x82\\x85");  // the UTF-8 form of a C1 control, read byte by byte
    const std::string csv = AuditCsv(rows);
    EXPECT_EQ(csv.find('\x1b'), std::string::npos) << csv;
    EXPECT_EQ(csv.find("\xE2\x80\xAE"), std::string::npos) << csv;
}

// A database path that is no file (here a FIFO nobody writes) is refused at once by the writer
// and the reader; neither blocks inside the library.
TEST(AuditLog, PathThatIsNoFileIsRefusedAtOnce) {
    support::TempDir dir;
    const std::string db = dir.path() + "/audit.db";
    ASSERT_EQ(::mkfifo(db.c_str(), 0600), 0);
    const AuditAppend appended = AppendAuditRecord(db, Record(0, 0));
    EXPECT_NE(appended.outcome, AuditOutcome::Written);
    EXPECT_NE(appended.warning.find("not a regular file"), std::string::npos) << appended.warning;
    std::vector<AuditRecord> rows;
    std::string error;
    EXPECT_FALSE(ReadAuditRecords(db, {}, rows, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

}  // namespace
}  // namespace isp
