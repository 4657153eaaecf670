// The audit log on Windows: the same SQLite code as everywhere, with Windows paths (folders made
// when missing, names beyond ASCII) and the Windows default place.
#include "platform/audit/audit_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os_files.h"
#include "tests/support/temp_dir.h"

namespace isp {
namespace {

AuditRecord Record(const std::string& time, int type, int result) {
    AuditRecord r;
    r.time = time;
    r.host = "station-1";
    r.port = "COM5";
    r.deviceType = type;
    r.deviceName = "Keypad";
    r.versionBefore = "1.00";
    r.versionAfter = "1.10";
    r.region = "W";
    r.serialNumber = "12345";
    r.result = result;
    r.exitCode = 0x5700u + static_cast<uint32_t>(result);
    r.durationMs = 4200;
    return r;
}

TEST(WinAuditLog, RecordsGoIntoNewFoldersAndComeBackFiltered) {
    const support::TempDir tmp("isp-winaudit");
    ASSERT_FALSE(tmp.path().empty());
    // Two folders that do not exist yet, one named beyond ASCII.
    const std::string path = tmp.path() + "\\Pr\xC3\xBC" "fstand\\log\\audit.db";
    ASSERT_EQ(AuditLogPath(path), path);
    EXPECT_EQ(AppendAuditRecord(path, Record("2026-01-31T08:00:00.000Z", 94, 6)).warning, "");
    EXPECT_EQ(AppendAuditRecord(path, Record("2026-02-01T09:30:00.000Z", 95, 3)).warning, "");
    const std::u8string u8(path.begin(), path.end());
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(u8)));

    std::vector<AuditRecord> all, day;
    std::string error;
    ASSERT_TRUE(ReadAuditRecords(path, {}, all, error)) << error;
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].deviceType, 94);
    EXPECT_EQ(all[0].exitCode, 0x5706u);
    EXPECT_EQ(all[1].serialNumber, "12345");
    AuditFilter filter;
    filter.until = "2026-01-31";
    ASSERT_TRUE(ReadAuditRecords(path, filter, day, error)) << error;
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day[0].result, 6);

    // A folder in the way: a warning, never a crash.
    const std::string blocked = tmp.path() + "\\Pr\xC3\xBC" "fstand\\log\\audit.db\\inner.db";
    const AuditAppend refused = AppendAuditRecord(blocked, Record("2026-02-02T00:00:00.000Z", 1, 2));
    EXPECT_EQ(refused.outcome, AuditOutcome::Lost);
    EXPECT_NE(refused.warning.find("not written"), std::string::npos) << refused.warning;
}

TEST(WinAuditLog, DefaultPlaceIsProgramData) {
    EXPECT_EQ(AuditLogPath(""), DefaultAuditLogPath());
    const std::string place = DefaultAuditLogPath();
    EXPECT_NE(place.find("\\isp\\audit.db"), std::string::npos) << place;
}

}  // namespace
}  // namespace isp
