// isp-log: lists and exports the audit log of isp (one row per session that reached a device).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/option_table.h"
#include "platform/audit/audit_log.h"
#include "platform/os_files.h"
#include "platform/settings_file.h"

namespace {

// Built once, on first call, and used both by the parser in main and by the help; an entry with an
// empty value name is a flag, any other takes the next argument.
const std::vector<isp::OptionInfo>& Options() {
    // The settings path goes into the help text at the first call only.
    static const std::string dbHelp =
        "the database (default: the one isp writes, from " + isp::SystemSettingsPath() + ")";
    static const std::vector<isp::OptionInfo> table = {
        {"--db", "FILE", dbHelp},
        {"--since", "TIME", "records from this UTC time or day on, e.g. 2026-01-31 or 2026-01-31T08:00"},
        {"--until", "TIME", "records up to the end of this UTC time or day"},
        {"--type", "N", "only this device type code"},
        {"--result", "N", "only this result (6 programmed, 5 already the same, 4, 3, 2 failures)"},
        {"--format", "table|csv|json", "output format (default table)"},
        {"--help", "", "print this help and exit"},
        {"--version", "", "print the version and exit"},
    };
    return table;
}

std::string Help() {
    return "Usage: isp-log [OPTION]...\n"
           "\n"
           "Lists the audit log of isp: one row per session that reached a device, oldest first.\n"
           "\n"
           "Options:\n" +
           isp::FormatOptionList(Options()) +
           "\n"
           "Exit status:\n"
           "  0   listed (also when no record matches)\n"
           "  1   the database cannot be read\n"
           "  64  unknown option or unusable value\n";
}

// Unusable values end with the same status as unknown options.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "isp-log: %s\n", message.c_str());
    return isp::kUsageExitStatus;
}

// At most six digits, so the value stays at or below 999999 and fits an int; a sign, a space or an
// empty text gives no value, and "007" gives 7.
std::optional<int> Number(const std::string& s) {
    if (s.empty() || s.size() > 6) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// A time filter: digits, '-', ':', 'T', '.', 'Z' only.
bool TimeText(const std::string& s) {
    // Only the characters are checked, not whether the text is a real time: "2026-13-99" passes
    // and is handed on as it is.
    if (s.empty() || s.size() > 30) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '-' || c == ':' || c == 'T' || c == '.' || c == 'Z')) return false;
    return true;
}

// ordered_json keeps keys in insertion order, so each object lists its fields as written here.
std::string Json(const std::vector<isp::AuditRecord>& records) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : records) {
        out.push_back({{"time", r.time},
                       {"host", r.host},
                       {"port", r.port},
                       {"usb_path", r.usbPath},
                       {"device_type", r.deviceType},
                       {"device_name", r.deviceName},
                       {"version_before", r.versionBefore},
                       {"version_after", r.versionAfter},
                       {"region", r.region},
                       {"serial_number", r.serialNumber},
                       {"result", r.result},
                       {"exit_code", r.exitCode},
                       {"duration_ms", r.durationMs}});
    }
    // Two-space indent, non-ASCII left as UTF-8, and invalid UTF-8 in a field replaced by U+FFFD
    // instead of throwing.
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// A version text goes on with the build date and name; the table shows its first word.
std::string FirstWord(const std::string& v) {
    // With no space, find gives npos and the whole text stays: "1.05 2026-01-31 Demo" gives
    // "1.05"; an empty text or one starting with a space gives "-".
    const std::string w = v.substr(0, v.find(' '));
    return w.empty() ? "-" : w;
}

std::string Table(const std::vector<isp::AuditRecord>& records) {
    std::string out;
    char line[512];
    // The precisions on the row format cut host to 12, device name to 22 and versions to 10
    // characters, so long values do not shift the columns.
    std::snprintf(line, sizeof line, "%-24s %-12s %-8s %5s %-22s %-10s %-10s %-3s %-10s %6s %8s\n", "time", "host",
                  "port", "type", "device", "before", "after", "reg", "serial", "result", "seconds");
    out += line;
    for (const auto& r : records) {
        // The port when one was recorded, else "USB" for a session known only by its USB path,
        // else "-".
        const std::string where = !r.port.empty() ? r.port : (r.usbPath.empty() ? "-" : "USB");
        // Durations are kept in milliseconds and shown in seconds with one decimal: 1234 ms prints
        // as 1.2.
        std::snprintf(line, sizeof line, "%-24s %-12.12s %-8s %5d %-22.22s %-10.10s %-10.10s %-3s %-10s %6d %8.1f\n",
                      r.time.c_str(), r.host.c_str(), where.c_str(), r.deviceType, r.deviceName.c_str(),
                      FirstWord(r.versionBefore).c_str(), FirstWord(r.versionAfter).c_str(), r.region.empty() ? "-" : r.region.c_str(),
                      r.serialNumber.empty() ? "-" : r.serialNumber.c_str(), r.result,
                      static_cast<double>(r.durationMs) / 1000.0);
        out += line;
    }
    return out;
}

}  // namespace

// Arguments are handled in order, so --help or --version ends the run only if no earlier argument
// failed: "--type x --help" reports the bad type. A repeated option overrides the earlier one;
// names match exactly, with no "--opt=value" form.
int main(int argc, char** argv) {
    std::string db, format = "table";
    isp::AuditFilter filter;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        bool known = false;
        bool takesValue = false;
        for (const auto& o : Options())
            if (o.name == a) {
                known = true;
                takesValue = !o.value.empty();
            }
        if (!known) {
            std::fprintf(stderr, "%s\n", isp::UnknownOptionMessage("isp-log", a).c_str());
            return isp::kUsageExitStatus;
        }
        if (a == "--help") {
            std::fputs(Help().c_str(), stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("isp-log %s\n", ISP_VERSION);
            return 0;
        }
        if (takesValue && i + 1 >= argc) return UsageError(a + " needs a value");
        // The value is the next argument as it stands, even one starting with "--": "--db --help"
        // uses a database file named "--help".
        const std::string v = takesValue ? argv[++i] : "";
        if (a == "--db") {
            db = v;
        } else if (a == "--since" || a == "--until") {
            if (!TimeText(v)) return UsageError(a + " wants a time such as 2026-01-31 or 2026-01-31T08:00");
            (a == "--since" ? filter.since : filter.until) = v;
        } else if (a == "--type" || a == "--result") {
            const auto n = Number(v);
            if (!n) return UsageError(a + " wants a number");
            (a == "--type" ? filter.deviceType : filter.result) = *n;
        } else if (a == "--format") {
            if (v != "table" && v != "csv" && v != "json") return UsageError("--format wants table, csv or json");
            format = v;
        }
    }
    // Without --db the path comes from the settings file isp reads; a settings warning is printed
    // but does not stop the run.
    if (db.empty()) {
        isp::Settings settings;
        const std::string settingsPath = isp::SystemSettingsPath();
        const isp::SettingsFileResult file = isp::LoadSettingsFile(settings, settingsPath);
        if (!file.warning.empty()) std::fprintf(stderr, "isp-log: %s\n", file.warning.c_str());
        // "none" means isp keeps no audit log, so there is nothing to list.
        if (settings.auditLogPath == "none") {
            std::fprintf(stderr, "isp-log: the audit log is switched off in %s\n", settingsPath.c_str());
            return 1;
        }
        db = isp::AuditLogPath(settings.auditLogPath);
    }
    // Records that a busy database made other sessions keep beside it go in first.
    const std::string spoolWarning = isp::FoldAuditSpool(db);
    if (!spoolWarning.empty()) std::fprintf(stderr, "isp-log: %s\n", spoolWarning.c_str());
    std::vector<isp::AuditRecord> records;
    std::string error;
    if (!isp::ReadAuditRecords(db, filter, records, error)) {
        std::fprintf(stderr, "isp-log: %s\n", error.c_str());
        return 1;
    }
    // Any format other than csv or json is the table, the default.
    const std::string out = format == "csv" ? isp::AuditCsv(records) : format == "json" ? Json(records) : Table(records);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
