/*
 * Records each programming session as one row of an SQLite table and reads the rows back for
 * filtering and CSV export. A write opens the database in WAL mode and runs one immediate
 * transaction. That transaction creates or upgrades the table, inserts the new record and folds in
 * every spool file found beside the database, and the whole of it is retried while the database is
 * busy. When the write fails, the record goes to its own spool file under the same random record
 * id, and a later write or FoldAuditSpool stores it. The unique index on that id keeps a record
 * stored twice to one row. Reading passes every text column through DisplayText.
 */
#include "platform/audit/audit_log.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <utility>

#include "platform/display_text.h"
#include "platform/os_files.h"

namespace isp {
namespace {

// Prepare adds the record_id column to tables created before it existed, and creates the unique
// index on it there, not here.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS sessions ("
    " id INTEGER PRIMARY KEY,"
    " time TEXT NOT NULL, host TEXT, port TEXT, usb_path TEXT,"
    " device_type INTEGER, device_name TEXT, version_before TEXT, version_after TEXT,"
    " region TEXT, serial_number TEXT, result INTEGER, exit_code INTEGER, duration_ms INTEGER, record_id TEXT);"
    "CREATE INDEX IF NOT EXISTS sessions_time ON sessions(time);";

// Why a database path that exists is no database file (a FIFO, a device, a folder would block
// or fail inside the library); empty for a regular file or a path that does not exist yet.
std::string NotAFile(const std::string& path, bool followLinks) {
    std::error_code ec;
    // Writers check without following links, matching their NOFOLLOW open; readers follow them. A
    // status error yields an empty reason, which leaves the open itself to report the problem.
    const std::filesystem::file_status st = followLinks ? std::filesystem::status(path, ec) : std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(st) || std::filesystem::is_regular_file(st)) return {};
    return "it is not a regular file";
}

class Db {
public:
    // sqlite3_open_v2 can hand back a handle even when it fails. The destructor closes it either
    // way, and closing a null handle is a no-op.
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
    // SQLITE_TRANSIENT makes SQLite copy the text, so the bound string may go away before step.
    void text(int i, const std::string& v) { sqlite3_bind_text(st_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
    void integer(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); }
    int step() { return sqlite3_step(st_); }
    std::string columnText(int i) {
        const unsigned char* t = sqlite3_column_text(st_, i);
        // A NULL column reads as an empty text.
        return t ? reinterpret_cast<const char*>(t) : "";
    }
    int64_t columnInt(int i) { return sqlite3_column_int64(st_, i); }

private:
    sqlite3_stmt* st_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

std::string Reason(int rc, const Db& db) {
    // Reason receives the primary code, because Write strips the extended bits with & 0xFF before
    // calling it.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return "the database is locked by another program";
    if (rc == SQLITE_FULL) return "the disk is full";
    if (rc == SQLITE_READONLY || rc == SQLITE_CANTOPEN || rc == SQLITE_PERM) return "it cannot be written";
    return db.error();
}

}  // namespace

std::string AuditLogPath(const std::string& configured) {
    return configured.empty() ? DefaultAuditLogPath() : configured;
}

std::string AuditSpoolPrefix(const std::string& path) { return path + ".spool-"; }

namespace {

namespace fs = std::filesystem;

// Going through u8string keeps non-ASCII UTF-8 names intact where the platform's narrow path
// encoding differs.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8Of(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// A record's own id: random bits and the time, so that two writers never draw the same one.
std::string NewRecordId() {
    std::random_device random;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The id is 48 hex digits: 16 from the nanosecond time and 32 from four random draws combined
    // in pairs.
    const uint64_t t = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    const uint64_t a = (static_cast<uint64_t>(random()) << 32) ^ random();
    const uint64_t b = (static_cast<uint64_t>(random()) << 32) ^ random();
    char text[64];
    std::snprintf(text, sizeof text, "%016llx%016llx%016llx", static_cast<unsigned long long>(t),
                  static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    return text;
}

// A spool file: a header line, then one "name=value" line per field, with \, CR and LF escaped.
constexpr const char* kSpoolHeader = "isp-audit-record 1";

// Only backslash, LF and CR change, so every field stays on one line. For example, a\b becomes
// a\\b and a line break becomes \n.
std::string Escaped(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// A backslash must be followed by \, n or r. A lone trailing backslash or any other escape rejects
// the whole file.
bool Unescaped(const std::string& v, std::string& out) {
    out.clear();
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\') {
            out += v[i];
            continue;
        }
        if (++i == v.size()) return false;
        if (v[i] == '\\') out += '\\';
        else if (v[i] == 'n') out += '\n';
        else if (v[i] == 'r') out += '\r';
        else return false;
    }
    return true;
}

// The order of these pairs is the spool file format. ParseSpool expects the lines in this order
// and reads numbers at positions 5, 11, 12 and 13, so reordering breaks existing spool files.
std::vector<std::pair<std::string, std::string>> Fields(const AuditRecord& r, const std::string& id) {
    return {{"id", id},
            {"time", r.time},
            {"host", r.host},
            {"port", r.port},
            {"usb_path", r.usbPath},
            {"device_type", std::to_string(r.deviceType)},
            {"device_name", r.deviceName},
            {"version_before", r.versionBefore},
            {"version_after", r.versionAfter},
            {"region", r.region},
            {"serial_number", r.serialNumber},
            {"result", std::to_string(r.result)},
            {"exit_code", std::to_string(r.exitCode)},
            {"duration_ms", std::to_string(r.durationMs)}};
}

bool Number(const std::string& text, int64_t& out) {
    if (text.empty() || text.size() > 19) return false;
    // An optional leading minus, then only digits; "+5", " 5" and a lone "-" are rejected.
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    out = text[0] == '-' ? -v : v;
    return true;
}

bool ParseSpool(const std::string& content, AuditRecord& r, std::string& id) {
    std::istringstream in(content);
    std::string line;
    if (!std::getline(in, line) || line != kSpoolHeader) return false;
    // The pairs serve as a template: their names give the expected line prefixes, and their empty
    // values are filled in place.
    std::vector<std::pair<std::string, std::string>> fields = Fields({}, {});
    for (auto& [name, value] : fields) {
        // Each field must be on the next line under its own name. Lines after the last field are
        // not read.
        if (!std::getline(in, line) || line.compare(0, name.size() + 1, name + "=") != 0) return false;
        if (!Unescaped(line.substr(name.size() + 1), value)) return false;
    }
    int64_t type = 0, result = 0, exitCode = 0, duration = 0;
    if (!Number(fields[5].second, type) || !Number(fields[11].second, result) ||
        !Number(fields[12].second, exitCode) || !Number(fields[13].second, duration))
        return false;
    id = fields[0].second;
    // A record without an id is refused, because the id is what keeps a folded record from being
    // stored twice.
    if (id.empty()) return false;
    r.time = fields[1].second;
    r.host = fields[2].second;
    r.port = fields[3].second;
    r.usbPath = fields[4].second;
    r.deviceType = static_cast<int>(type);
    r.deviceName = fields[6].second;
    r.versionBefore = fields[7].second;
    r.versionAfter = fields[8].second;
    r.region = fields[9].second;
    r.serialNumber = fields[10].second;
    r.result = static_cast<int>(result);
    r.exitCode = static_cast<uint32_t>(exitCode);
    r.durationMs = duration;
    return true;
}

// Writes the record to a new spool file: first under a temporary name, then renamed, so that a
// reader never sees half a record. Returns the reason on failure.
std::string Spool(const std::string& path, const AuditRecord& r, const std::string& id) {
    // Named after the record id, so each record gets its own file, and the name matches the id
    // stored with it.
    const std::string final = AuditSpoolPrefix(path) + id;
    // SpoolFiles skips names ending in .tmp, so a file still being written is never folded.
    const std::string temporary = final + ".tmp";
    std::string reason;
    std::FILE* f = CreateOutputFile(temporary, OutputAccess::Shared, reason);
    if (!f) return reason;
    std::string text = std::string(kSpoolHeader) + "\n";
    for (const auto& [name, value] : Fields(r, id)) text += name + "=" + Escaped(value) + "\n";
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The file is closed whether or not the write succeeded, and either failure removes the
    // temporary file.
    const bool closed = std::fclose(f) == 0;
    std::error_code ec;
    if (!wrote || !closed) {
        fs::remove(PathOf(temporary), ec);
        return "the disk is full";
    }
    fs::rename(PathOf(temporary), PathOf(final), ec);
    if (ec) {
        fs::remove(PathOf(temporary), ec);
        return "it cannot be renamed";
    }
    return {};
}

struct SpoolFile {
    fs::path path;
    AuditRecord record;
    std::string id;
};

// The complete spool files beside the database (temporary ones are still being written).
std::vector<SpoolFile> SpoolFiles(const std::string& path) {
    std::vector<SpoolFile> out;
    const fs::path db = PathOf(path);
    // Only the file-name part of the prefix is compared, because the listing yields names within
    // the folder.
    const std::string prefix = Utf8Of(PathOf(AuditSpoolPrefix(path)).filename());
    std::error_code ec;
    fs::path folder = db.parent_path();
    // A bare file name has an empty parent, meaning the current folder.
    if (folder.empty()) folder = ".";
    // An error while listing ends the scan and returns the files found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = Utf8Of(it->path().filename());
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < 4 ||
            name.compare(name.size() - 4, 4, ".tmp") == 0)
            continue;
        std::error_code sec;
        // Links and other non-regular entries are skipped.
        if (!fs::is_regular_file(it->symlink_status(sec)) || sec) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SpoolFile f;
        f.path = it->path();
        // Unreadable, oversized (over 64 KiB) or malformed files are skipped and stay on disk
        // untouched.
        if (in.bad() || content.size() > 65536 || !ParseSpool(content, f.record, f.id)) continue;
        out.push_back(std::move(f));
    }
    return out;
}

// OR IGNORE, together with the unique record_id index, turns a second insert of the same record
// into no change.
constexpr const char* kInsert =
    "INSERT OR IGNORE INTO sessions (time, host, port, usb_path, device_type, device_name, version_before,"
    " version_after, region, serial_number, result, exit_code, duration_ms, record_id)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";

int Insert(sqlite3* db, const AuditRecord& r, const std::string& id) {
    Statement st(db, kInsert);
    if (!st.ok()) return sqlite3_errcode(db);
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
    st.text(14, id);
    // An ignored duplicate also ends in SQLITE_DONE and so counts as success.
    return st.step() == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
}

// The table, and the record id of databases written before records had one.
int Prepare(sqlite3* db) {
    int rc = sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_stmt* probe = nullptr;
    // Preparing a select of the column fails on a table without it, and that is when the column is
    // added.
    if (sqlite3_prepare_v2(db, "SELECT record_id FROM sessions LIMIT 0", -1, &probe, nullptr) != SQLITE_OK)
        rc = sqlite3_exec(db, "ALTER TABLE sessions ADD COLUMN record_id TEXT", nullptr, nullptr, nullptr);
    // Finalizing a null statement, left by a failed prepare, is a no-op.
    sqlite3_finalize(probe);
    if (rc != SQLITE_OK) return rc;
    return sqlite3_exec(db, "CREATE UNIQUE INDEX IF NOT EXISTS sessions_record_id ON sessions(record_id)", nullptr,
                        nullptr, nullptr);
}

// One attempt: the record (if any) and the spool in one transaction. The spool files written in
// are removed after the commit; should that fail, their ids keep them from being stored twice.
int Transaction(sqlite3* db, const std::string& path, const AuditRecord* r, const std::string& id, int& folded) {
    folded = 0;
    // IMMEDIATE takes the write lock at the start, so a busy database fails here, before any
    // insert, and Write can retry the whole attempt.
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = Prepare(db);
    if (rc == SQLITE_OK && r) rc = Insert(db, *r, id);
    std::vector<SpoolFile> spool;
    // The spool is read only after the new record went in; any failure up to here skips it.
    if (rc == SQLITE_OK) spool = SpoolFiles(path);
    for (size_t i = 0; rc == SQLITE_OK && i < spool.size(); ++i) rc = Insert(db, spool[i].record, spool[i].id);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // The rollback undoes the record and the spool inserts together, and no spool file is
        // removed.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return rc;
    }
    for (const auto& f : spool) {
        std::error_code ec;
        // A file that cannot be removed is folded again later, and its id makes that second insert
        // change nothing.
        fs::remove(f.path, ec);
    }
    folded = static_cast<int>(spool.size());
    return SQLITE_OK;
}

// Opens the database in WAL mode and runs the transaction, retried whole while the database is
// busy. Returns SQLITE_OK or the last error with its reason.
int Write(const std::string& path, const AuditRecord* r, const std::string& id, const AuditWriteOptions& options,
          int& folded, std::string& why) {
    CreateParentFolders(path);
    if (const std::string problem = NotAFile(path, false); !problem.empty()) {
        why = problem;
        return SQLITE_CANTOPEN;
    }
    // NOFOLLOW refuses a database path that is a symbolic link, as NotAFile above does for other
    // non-regular entries.
    Db db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
    if (!db.ok()) {
        why = "it cannot be opened";
        return SQLITE_CANTOPEN;
    }
    // Each statement waits up to busyMs for a lock before reporting busy.
    sqlite3_busy_timeout(db.get(), options.busyMs);
    // Stays set in the file; a database busy now gets it from a later writer.
    sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    int rc = SQLITE_BUSY;
    // At least one attempt runs even when attempts is zero or negative.
    for (int attempt = 0; attempt < std::max(1, options.attempts); ++attempt) {
        rc = Transaction(db.get(), path, r, id, folded);
        if (rc == SQLITE_OK) return rc;
        // The low byte is the primary result code, so extended busy or locked codes also count as
        // busy.
        const int primary = rc & 0xFF;
        // Only busy and locked are retried; any other error ends the loop.
        if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) break;
    }
    why = Reason(rc & 0xFF, db);
    return rc;
}

}  // namespace

AuditAppend AppendAuditRecord(const std::string& path, const AuditRecord& r, const AuditWriteOptions& options) {
    AuditAppend out;
    // An empty path writes nothing and leaves the outcome as out was constructed.
    if (path.empty()) {
        out.warning = "Audit log not written: no folder for it (HOME is not set)";
        return out;
    }
    // The id is drawn before the first attempt so that a spooled record carries the same id it
    // would have had in the database.
    const std::string id = NewRecordId();
    std::string why;
    if (Write(path, &r, id, options, out.folded, why) == SQLITE_OK) {
        out.outcome = AuditOutcome::Written;
        return out;
    }
    const std::string prefix = "Audit log " + path + " not written: " + why;
    // Sharing the id means this record occupies at most one row, whichever way it finally reaches
    // the database.
    const std::string spoolWhy = Spool(path, r, id);
    if (spoolWhy.empty()) {
        out.outcome = AuditOutcome::Spooled;
        out.warning = prefix + "; the record is kept in " + AuditSpoolPrefix(path) + id +
                      " and written with the next session";
    } else {
        out.warning = prefix + "; the record is lost (the spool file beside it: " + spoolWhy + ")";
    }
    return out;
}

std::string FoldAuditSpool(const std::string& path, const AuditWriteOptions& options) {
    // Without spool files the database is not opened at all.
    const size_t waiting = SpoolFiles(path).size();
    if (waiting == 0) return {};
    int folded = 0;
    std::string why;
    if (Write(path, nullptr, {}, options, folded, why) == SQLITE_OK) return {};
    // The count is the number of files found before the attempt.
    return std::to_string(waiting) + " audit record(s) are still in " + AuditSpoolPrefix(path) +
           "*: the database " + path + " cannot be written: " + why;
}

bool ReadAuditRecords(const std::string& path, const AuditFilter& f, std::vector<AuditRecord>& out,
                      std::string& error) {
    // Readers follow links, so a link to a regular file is read.
    if (const std::string problem = NotAFile(path, true); !problem.empty()) {
        error = "cannot open " + path + ": " + problem;
        return false;
    }
    // Opened read-only without CREATE, so a missing database is an open error instead of a new
    // empty file.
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
    // An empty since or until skips its bound. With until "AB", the time "AB5" sorts below "AB"
    // followed by char(127) and is included, while "AC" is not.
    st.text(1, f.since);
    st.text(2, f.until);
    // A missing device type or result binds -1, which the query reads as no filter.
    st.integer(3, f.deviceType.value_or(-1));
    st.integer(4, f.result.value_or(-1));
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        // The program stores texts as DisplayText shows them, which a second reading leaves as
        // they are; a database written by anything else cannot steer the reader's terminal or
        // reorder what an export shows.
        AuditRecord r;
        r.time = DisplayText(st.columnText(0));
        r.host = DisplayText(st.columnText(1));
        r.port = DisplayText(st.columnText(2));
        r.usbPath = DisplayText(st.columnText(3));
        r.deviceType = static_cast<int>(st.columnInt(4));
        r.deviceName = DisplayText(st.columnText(5));
        r.versionBefore = DisplayText(st.columnText(6));
        r.versionAfter = DisplayText(st.columnText(7));
        r.region = DisplayText(st.columnText(8));
        r.serialNumber = DisplayText(st.columnText(9));
        r.result = static_cast<int>(st.columnInt(10));
        r.exitCode = static_cast<uint32_t>(st.columnInt(11));
        r.durationMs = st.columnInt(12);
        out.push_back(std::move(r));
    }
    // A step error after some rows returns false, though out already holds the rows read so far.
    if (rc != SQLITE_DONE) {
        error = path + ": " + db.error();
        return false;
    }
    return true;
}

const std::vector<std::string>& AuditColumns() {
    // Same order as the SELECT in ReadAuditRecords and as the fields of each AuditCsv row.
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
    // The apostrophe goes inside the quotes: -5 becomes "'-5".
    if (formula) out += '\'';
    for (char c : v) {
        // A quote inside the value is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}
}  // namespace

std::string AuditCsv(const std::vector<AuditRecord>& records) {
    std::string out;
    // The header and every row end with CRLF, and each row's field order must match AuditColumns.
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
