#pragma once
// The audit log: one row per session that reached a device, in an SQLite database (the same code
// on every system; the places come from platform/os_files.h). The database runs in WAL mode so that
// readers never block the writers; appending is one short transaction that waits seconds for a
// busy database and is retried whole. A record that still cannot be written is kept in a spool
// file beside the database (audit.db.spool-<id>), which the next writer (or isp-log) folds in; each
// record carries its own id, so a record is never stored twice. The log holds no secrets: no keys, no
// access constants, no device-derived values beyond the serial number shown to the operator.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace isp {

struct AuditRecord {
    std::string time;           // start, UTC, 2026-01-31T12:34:56.789Z
    std::string host;
    std::string port;           // "COM3", or empty
    std::string usbPath;        // the USB device's path, or empty
    int deviceType = 0;
    std::string deviceName;
    std::string versionBefore;  // read from the device
    std::string versionAfter;   // in the device at the end (the file's when programmed)
    std::string region;
    std::string serialNumber;
    int result = 0;
    uint32_t exitCode = 0;
    int64_t durationMs = 0;
};

struct AuditFilter {
    std::string since;               // records from this time on (a prefix such as 2026-01-31 works)
    std::string until;               // records before the end of this time or day
    std::optional<int> deviceType;
    std::optional<int> result;
};

// The database path: the settings' value if given, else the system's default place
// (DefaultAuditLogPath of platform/os_files.h: /var/lib/isp/audit.db when that folder is writable,
// else the user's state folder; %ProgramData%\isp\audit.db on Windows). Missing folders are
// created when a record is appended.
std::string AuditLogPath(const std::string& configured);

struct AuditWriteOptions {
    int busyMs = 5000;  // how long one attempt waits for a database locked by another writer
    int attempts = 2;   // tries of the whole transaction before the record goes to the spool
};

enum class AuditOutcome {
    Written,  // in the database
    Spooled,  // kept in a spool file beside the database until the next writer folds it in
    Lost,     // neither: the warning says why
};

struct AuditAppend {
    AuditOutcome outcome = AuditOutcome::Lost;
    std::string warning;  // empty when written; else one line (never a value of the record)
    int folded = 0;       // spooled records of earlier sessions written with this one
};

// Appends one record, and folds in the records other writers left in the spool.
AuditAppend AppendAuditRecord(const std::string& path, const AuditRecord& record,
                              const AuditWriteOptions& options = {});

// Folds the spool into the database (isp-log does before it reads). Returns an empty string, or
// one warning line when spooled records remain.
std::string FoldAuditSpool(const std::string& path, const AuditWriteOptions& options = {});

// The name of a spool file beside the database: "<path>.spool-<id>".
std::string AuditSpoolPrefix(const std::string& path);

// Reads the records that pass the filter, oldest first. False with a message on failure.
bool ReadAuditRecords(const std::string& path, const AuditFilter& filter, std::vector<AuditRecord>& out,
                      std::string& error);

// The column names, in the order of the CSV export.
const std::vector<std::string>& AuditColumns();
// The records as CSV (RFC 4180: a header line, fields quoted where needed, CRLF line ends).
std::string AuditCsv(const std::vector<AuditRecord>& records);

}  // namespace isp
