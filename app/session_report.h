#pragma once
// What one Program command did, for machines: the session report (port, device, versions,
// region, serial number, every stage with its outcome and duration, result, times), written as
// one JSON object per session and as JSON progress lines while it runs.
//
// The recorder watches the status panel (it sits between the panel and the front end's
// listener) and reads the session record at the end of the command.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "components/status_panel.h"

namespace isp {

struct Context;

struct StageReport {
    std::string name;       // the stage line as added ("Erasing")
    std::string outcome;    // the result written into the line ("ok", "ERROR", a value); may be empty
    int64_t durationMs = 0; // from the line's start to its result (or to the next line)
};

struct SessionReport {
    std::string host;
    std::string port;           // "COM3"; empty for a USB session or when no port was chosen
    std::string usbPath;        // the USB device's path for a USB session
    uint16_t deviceType = 0;
    std::string deviceName;
    std::string deviceVersion;  // read from the device; empty when not read
    std::string fileVersion;    // of the package programmed
    std::string region;         // region letter; empty when the device has none
    std::string serialNumber;   // empty when not read
    std::vector<StageReport> stages;
    int result = 0;
    uint32_t exitCode = 0;
    bool reachedDevice = false; // identification or ISP mode was reached
    std::chrono::system_clock::time_point start, end;
    int64_t durationMs = 0;
    // The audit log's record of the session: "written", "spooled" (kept beside the database until
    // the next session writes it), "lost"; empty when no record was due.
    std::string audit;
    std::string auditWarning;
    // Security warnings of the run, as shown to the operator (an unsafe port map, ...).
    std::vector<std::string> warnings;
};

// Text of a result code ("programmed", "port not opened", ...).
std::string ResultText(int result);
// UTC time as 2026-01-31T12:34:56.789Z.
std::string IsoTime(std::chrono::system_clock::time_point t);
// Device and package texts in the JSON outputs and the audit log: read as the console and the
// window show them (DisplayText), control and format characters escaped.
std::string TextFromDevice(const std::string& bytes);

// The report as one line of JSON (no newline).
std::string ReportJson(const SessionReport& report);

class SessionRecorder : private StatusPanel::Listener {
public:
    explicit SessionRecorder(Context& ctx);
    ~SessionRecorder() override;
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    // JSON progress lines go to this stream (not owned; nullptr = none).
    void setProgressStream(std::FILE* f) { progress_ = f; }

    // Around one Program command.
    void programStarted();
    void passFinished();  // after each pass of the session: notes whether the device was reached
    SessionReport programFinished();

    // Every finished report, first to complete it (the audit log), then to write it (the JSON file).
    std::function<void(SessionReport&)> onComplete;
    std::function<void(const SessionReport&)> onReport;

private:
    void panelChanged() override;
    void titleChanged(const std::string& title) override;
    void lineAdded(const std::string& text) override;
    void progressChanged(int percent) override;
    void closeStage(const std::string& finalText);
    void emit(const std::string& jsonLine);

    Context& ctx_;
    StatusPanel* panel_ = nullptr;
    StatusPanel::Listener* next_ = nullptr;
    std::FILE* progress_ = nullptr;
    bool recording_ = false;
    bool stageOpen_ = false;
    bool expectNewLine_ = false;
    bool resultSeen_ = false;
    bool outcomePending_ = false;
    int64_t stageStartMs_ = 0, resultMs_ = 0, startMs_ = 0;
    SessionReport report_;
};

}  // namespace isp
