#include "platform/audit/audit_log.h"

#include <sqlite3.h>

#include "platform/os_files.h"

namespace isp {
namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS sessions ("
    " id INTEGER PRIMARY KEY,"
    " time TEXT NOT NULL, host TEXT, port TEXT, usb_path TEXT,"
    " device_type INTEGER, device_name TEXT, version_before TEXT, version_after TEXT,"
    " region TEXT, serial_number TEXT, result INTEGER, exit_code INTEGER, duration_ms INTEGER);"
    "CREATE INDEX IF NOT EXISTS sessions_time ON sessions(time);";

class Db {
public:
    Db(const std::string& path, int flags) { rc_ = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr); }
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    bool ok() const { return rc_ == SQLITE_OK; }
    sqlite3* get() const { return db_; }
    std::string error() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

private:
    sqlite3* db_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return rc_ == SQLITE_OK; }
    void text(int i, const std::string& v) { sqlite3_bind_text(st_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
    void integer(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); }
    int step() { return sqlite3_step(st_); }
    std::string columnText(int i) {
        const unsigned char* t = sqlite3_column_text(st_, i);
        return t ? reinterpret_cast<const char*>(t) : "";
    }
    int64_t columnInt(int i) { return sqlite3_column_int64(st_, i); }

private:
    sqlite3_stmt* st_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

std::string Reason(int rc, const Db& db) {
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return "the database is locked by another program";
    if (rc == SQLITE_FULL) return "the disk is full";
    if (rc == SQLITE_READONLY || rc == SQLITE_CANTOPEN || rc == SQLITE_PERM) return "it cannot be written";
    return db.error();
}

}  // namespace

std::string AuditLogPath(const std::string& configured) {
    return configured.empty() ? DefaultAuditLogPath() : configured;
}

std::string AppendAuditRecord(const std::string& path, const AuditRecord& r, int busyMs) {
    const std::string prefix = "Audit log " + path + " not written: ";
    if (path.empty()) return "Audit log not written: no folder for it (HOME is not set)";
    CreateParentFolders(path);
    Db db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
    if (!db.ok()) return prefix + "it cannot be opened";
    sqlite3_busy_timeout(db.get(), busyMs);
    int rc = sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return prefix + Reason(rc, db);
    rc = sqlite3_exec(db.get(), kCreate, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        Statement st(db.get(),
                     "INSERT INTO sessions (time, host, port, usb_path, device_type, device_name, version_before,"
                     " version_after, region, serial_number, result, exit_code, duration_ms)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        if (!st.ok()) {
            rc = sqlite3_errcode(db.get());
        } else {
            st.text(1, r.time);
            st.text(2, r.host);
            st.text(3, r.port);
            st.text(4, r.usbPath);
            st.integer(5, r.deviceType);
            st.text(6, r.deviceName);
            st.text(7, r.versionBefore);
            st.text(8, r.versionAfter);
            st.text(9, r.region);
            st.text(10, r.serialNumber);
            st.integer(11, r.result);
            st.integer(12, r.exitCode);
            st.integer(13, r.durationMs);
            rc = st.step() == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db.get());
        }
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return {};
    const std::string why = Reason(rc, db);
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return prefix + why;
}

bool ReadAuditRecords(const std::string& path, const AuditFilter& f, std::vector<AuditRecord>& out,
                      std::string& error) {
    Db db(path, SQLITE_OPEN_READONLY);
    if (!db.ok()) {
        error = "cannot open " + path + ": " + db.error();
        return false;
    }
    sqlite3_busy_timeout(db.get(), 2000);
    // "until" is inclusive for a day or a time prefix: every time that starts with it counts.
    Statement st(db.get(),
                 "SELECT time, host, port, usb_path, device_type, device_name, version_before, version_after,"
                 " region, serial_number, result, exit_code, duration_ms FROM sessions"
                 " WHERE (?1 = '' OR time >= ?1) AND (?2 = '' OR time < ?2 || char(127))"
                 " AND (?3 < 0 OR device_type = ?3) AND (?4 < 0 OR result = ?4) ORDER BY time, id");
    if (!st.ok()) {
        error = path + ": " + db.error();
        return false;
    }
    st.text(1, f.since);
    st.text(2, f.until);
    st.integer(3, f.deviceType.value_or(-1));
    st.integer(4, f.result.value_or(-1));
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        AuditRecord r;
        r.time = st.columnText(0);
        r.host = st.columnText(1);
        r.port = st.columnText(2);
        r.usbPath = st.columnText(3);
        r.deviceType = static_cast<int>(st.columnInt(4));
        r.deviceName = st.columnText(5);
        r.versionBefore = st.columnText(6);
        r.versionAfter = st.columnText(7);
        r.region = st.columnText(8);
        r.serialNumber = st.columnText(9);
        r.result = static_cast<int>(st.columnInt(10));
        r.exitCode = static_cast<uint32_t>(st.columnInt(11));
        r.durationMs = st.columnInt(12);
        out.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) {
        error = path + ": " + db.error();
        return false;
    }
    return true;
}

const std::vector<std::string>& AuditColumns() {
    static const std::vector<std::string> columns = {
        "time", "host", "port", "usb_path", "device_type", "device_name", "version_before",
        "version_after", "region", "serial_number", "result", "exit_code", "duration_ms"};
    return columns;
}

namespace {
std::string CsvField(const std::string& v) {
    // A leading =, +, - or @ would be a formula in a spreadsheet: quote and prefix it.
    const bool formula = !v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@');
    if (!formula && v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    if (formula) out += '\'';
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}
}  // namespace

std::string AuditCsv(const std::vector<AuditRecord>& records) {
    std::string out;
    for (size_t i = 0; i < AuditColumns().size(); ++i) out += (i ? "," : "") + AuditColumns()[i];
    out += "\r\n";
    for (const auto& r : records) {
        const std::vector<std::string> fields = {
            r.time, r.host, r.port, r.usbPath, std::to_string(r.deviceType), r.deviceName, r.versionBefore,
            r.versionAfter, r.region, r.serialNumber, std::to_string(r.result), std::to_string(r.exitCode),
            std::to_string(r.durationMs)};
        for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + CsvField(fields[i]);
        out += "\r\n";
    }
    return out;
}

}  // namespace isp
