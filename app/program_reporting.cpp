/*
 * Collects a run's machine-readable results. open() creates the JSON result and progress outputs,
 * where "-" means stdout. wire() hooks a SessionRecorder into the shell's services and the
 * port-list warning, and each finished session is audited and then written as one JSON line.
 * Security warnings pass through warn(), which keeps each distinct text once so that every later
 * report carries it. The services' wrappers hold a raw pointer to the recorder, so they may run
 * only while the Wiring guard returned by wire() lives. writeWithoutSession() covers a run that
 * stops before any session.
 */
#include "app/program_reporting.h"

#include "engine/context.h"
#include "platform/audit/audit_log.h"
#include "platform/os_files.h"

namespace isp {
namespace {

std::FILE* OpenOutput(const std::string& path, std::string& error) {
    // "-" hands back stdout itself, which the destructor leaves open.
    if (path == "-") return stdout;
    // Never written through a symbolic link planted at the name.
    std::string reason;
    std::FILE* f = CreateOutputFile(path, OutputAccess::Shared, reason);
    if (!f) error = "isp: cannot create " + PrintableArgument(path) + ": " + reason;
    return f;
}

}  // namespace

ProgramReporting::~ProgramReporting() {
    // The recorder was handed progress_, so it must go before that stream is closed.
    recorder_.reset();
    if (json_ && json_ != stdout) std::fclose(json_);
    if (progress_ && progress_ != stdout) std::fclose(progress_);
}

bool ProgramReporting::open(const ProgramOptions& options, std::string& error) {
    // This is set before any file opens, so it reflects "-" in either option even when an open
    // then fails.
    stdoutJson_ = options.jsonFile == "-" || options.progressFile == "-";
    // A failed open returns at once and leaves an earlier stream set; the destructor still closes
    // it.
    if (!options.jsonFile.empty() && !(json_ = OpenOutput(options.jsonFile, error))) return false;
    if (!options.progressFile.empty() && !(progress_ = OpenOutput(options.progressFile, error))) return false;
    return true;
}

ProgramReporting::Wiring ProgramReporting::wire(Context& ctx, ShellServices& services) {
    recorder_ = std::make_unique<SessionRecorder>(ctx);
    recorder_->setProgressStream(progress_);
    // audit() fills the report's warnings and audit fields in place, so it must run before the
    // report is written out.
    recorder_->onComplete = [this, &ctx](SessionReport& r) { audit(ctx, r); };
    recorder_->onReport = [this](const SessionReport& r) { written(r); };
    SessionRecorder* rec = recorder_.get();
    auto session = services.session;
    // The shell's own session runs first, if one was set, and then the recorder closes the pass.
    services.session = [rec, session](Context& c) {
        if (session) session(c);
        rec->passFinished();
    };
    services.programStarted = [rec](Context&) { rec->programStarted(); };
    services.programFinished = [rec](Context&) { rec->programFinished(); };
    // The port list's warning (an unsafe or unreadable port map) is a security warning: it goes
    // to stderr and the JSON result as well as to the status lines, which a window may hide behind
    // the port dialog. The port's other lines (write errors, notes) stay where they are.
    auto shown = ctx.rs.onWriteError;
    // The line is compared by text with the port list's current warning. Every line, matching or
    // not, still reaches the handler that was there before.
    ctx.rs.onWriteError = [this, &ctx, shown](const std::string& line) {
        if (line == ctx.p.serial.listWarning()) warn(line);
        if (shown) shown(line);
    };
    return Wiring(*this);
}

void ProgramReporting::warn(const std::string& text) {
    // An empty text means there is no warning; the settings loader's empty result lands here.
    if (text.empty()) return;
    // A text already raised, for example after a port rescan, is neither printed nor shown again.
    for (const std::string& w : warnings_)
        if (w == text) return;
    warnings_.push_back(text);
    std::fprintf(stderr, "isp: %s\n", text.c_str());
    if (showWarning) showWarning(text);
}

AuditRecord AuditRecordOf(const SessionReport& r) {
    AuditRecord a;
    a.time = IsoTime(r.start);
    a.host = r.host;
    a.port = r.port;
    a.usbPath = r.usbPath;
    a.deviceType = r.deviceType;
    a.deviceName = r.deviceName;
    a.versionBefore = r.deviceVersion;
    // Only result 6 records the file's version as the version after. Any other result keeps the
    // device's version on both sides.
    a.versionAfter = r.result == 6 ? r.fileVersion : r.deviceVersion;
    a.region = r.region;
    a.serialNumber = r.serialNumber;
    a.result = r.result;
    a.exitCode = r.exitCode;
    a.durationMs = r.durationMs;
    return a;
}

void ProgramReporting::audit(Context& ctx, SessionReport& report) {
    // Warnings are copied even into a report that never reached a device and so is not audited.
    report.warnings = warnings_;
    // An audit log path of "none" turns auditing off for every session.
    if (!report.reachedDevice || ctx.settings.auditLogPath == "none") return;
    const AuditAppend done = AppendAuditRecord(AuditLogPath(ctx.settings.auditLogPath), AuditRecordOf(report));
    // Any outcome other than written or spooled is reported as "lost".
    report.audit = done.outcome == AuditOutcome::Written ? "written"
                   : done.outcome == AuditOutcome::Spooled ? "spooled"
                                                           : "lost";
    report.auditWarning = done.warning;
    // Only a warning from the audit step is echoed to stderr and the status lines.
    if (done.warning.empty()) return;
    std::fprintf(stderr, "isp: %s\n", done.warning.c_str());
    ctx.ui().status().add(done.warning);
}

void ProgramReporting::written(const SessionReport& report) {
    // With both on stdout, the progress lines already end with the result line.
    if (json_ && !(json_ == stdout && progress_ == stdout)) {
        std::fputs((ReportJson(report) + "\n").c_str(), json_);
        std::fflush(json_);
    }
}

void ProgramReporting::writeWithoutSession(uint32_t exitCode) {
    SessionReport r;
    r.start = r.end = std::chrono::system_clock::now();
    r.exitCode = exitCode;
    // The low byte of the whole exit code is the result, so 0x0203 gives result 3.
    r.result = static_cast<int>(exitCode & 0xFFu);
    r.warnings = warnings_;
    written(r);
}

}  // namespace isp
