#pragma once
// The machine-readable outputs of a run: the JSON result file (--json), the JSON progress lines
// (--progress-json) and the audit log. The program wires them into the shell's services.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/session_report.h"
#include "app/shell/program_options.h"
#include "app/shell/shell.h"
#include "platform/audit/audit_log.h"

namespace isp {

class ProgramReporting {
public:
    ProgramReporting() = default;
    ~ProgramReporting();
    ProgramReporting(const ProgramReporting&) = delete;
    ProgramReporting& operator=(const ProgramReporting&) = delete;

    // Opens the requested output files. False with a message when one cannot be created.
    bool open(const ProgramOptions& options, std::string& error);
    // Stdout carries JSON: the console's own lines go to stderr.
    bool stdoutIsJson() const { return stdoutJson_; }

    // Records every Program command of this context through services, until the returned guard
    // ends (before the context's user interface does).
    class Wiring {
    public:
        explicit Wiring(ProgramReporting& r) : r_(r) {}
        ~Wiring() { r_.recorder_.reset(); }
        Wiring(const Wiring&) = delete;
        Wiring& operator=(const Wiring&) = delete;

    private:
        ProgramReporting& r_;
    };
    [[nodiscard]] Wiring wire(Context& ctx, ShellServices& services);

    // Writes a report for a run that ended before any session (e.g. no usable port).
    void writeWithoutSession(uint32_t exitCode);

    // A security warning (an unsafe settings file or port map): it goes to stderr at once, and
    // into every JSON result of the run, besides the window or console that shows it. wire()
    // passes the port list's warning here by itself.
    void warn(const std::string& text);
    // A window shows each new security warning where the operator sees it (a message box in an
    // attended run; the port dialog would otherwise hide the status line that holds it).
    std::function<void(const std::string&)> showWarning;

private:
    void written(const SessionReport& report);
    void audit(Context& ctx, SessionReport& report);

    std::FILE* json_ = nullptr;
    std::FILE* progress_ = nullptr;
    bool stdoutJson_ = false;
    std::unique_ptr<SessionRecorder> recorder_;
    std::vector<std::string> warnings_;
};

// The audit log's record of a session.
AuditRecord AuditRecordOf(const SessionReport& report);

// Exit status when an output file cannot be created (EX_CANTCREAT of sysexits.h).
inline constexpr int kCannotCreateExitStatus = 73;

}  // namespace isp
