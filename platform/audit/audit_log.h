#pragma once
// The audit log: one row per session that reached a device, in an SQLite database (the same code
// on every system; the places come from platform/os_files.h). Appending is one short transaction
// that gives up at once when the database is locked, full or unwritable (the caller shows the
// returned warning and carries on). The log holds no secrets: no keys, no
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

// Appends one record. Returns an empty string, or one warning line (never a value of the record).
// busyMs: how long a locked database may be waited for.
std::string AppendAuditRecord(const std::string& path, const AuditRecord& record, int busyMs = 250);

// Reads the records that pass the filter, oldest first. False with a message on failure.
bool ReadAuditRecords(const std::string& path, const AuditFilter& filter, std::vector<AuditRecord>& out,
                      std::string& error);

// The column names, in the order of the CSV export.
const std::vector<std::string>& AuditColumns();
// The records as CSV (RFC 4180: a header line, fields quoted where needed, CRLF line ends).
std::string AuditCsv(const std::vector<AuditRecord>& records);

}  // namespace isp
