/*
 * Builds a machine-readable report of one Program command by sitting in the status panel's
 * listener chain, turning panel events into stages, and reading the session record at the end.
 * programStarted hooks the recorder in front of the panel's existing listener, resets the report
 * and starts both clocks. Each panel callback updates the stage state and then passes the event on
 * to that listener. passFinished notes after each pass whether the device was reached and which
 * port or USB path was used. programFinished closes the last stage, fills in device, versions,
 * region and result, and hands the report to the two callbacks, while progress goes out as single
 * JSON lines.
 */
#include "app/session_report.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "app/shell/command_state.h"
#include "app/shell/display_text.h"
#include "engine/context.h"
#include "engine/policy.h"
#include "firmware/catalogue.h"
#include "platform/os_files.h"

namespace isp {
namespace {

using Json = nlohmann::ordered_json;

// Strips only space characters at both ends, e.g. "  ok " gives "ok"; an empty string or one made
// only of spaces gives an empty string.
std::string Trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Gives compact one-line JSON (indent -1), and error_handler_t::replace turns invalid UTF-8 into
// the replacement character instead of throwing, so a device text cannot abort a report.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Absent texts are written as JSON null rather than as an empty string.
Json OrNull(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

}  // namespace

// The code is the low byte of the exit code, as programFinished extracts it; any value outside
// 0..6 reads as "unknown".
std::string ResultText(int result) {
    switch (result) {
        case 0: return "nothing run";
        case 1: return "no package";
        case 2: return "port not opened";
        case 3: return "programming mode not reached";
        case 4: return "error or refusal after identification";
        case 5: return "already the same";
        case 6: return "programmed";
    }
    return "unknown";
}

// Whole seconds feed the calendar fields and the millisecond remainder feeds the fraction, e.g.
// 1500 ms past a whole second prints second+1 and ".500".
std::string IsoTime(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    UtcCalendarTime(secs, tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

std::string TextFromDevice(const std::string& bytes) { return DisplayText(bytes); }

// Keys come out in the order written here because Json is ordered_json; "audit" is one nested
// object or null, and empty stage outcomes are kept as "".
std::string ReportJson(const SessionReport& r) {
    Json stages = Json::array();
    for (const auto& s : r.stages)
        stages.push_back({{"name", s.name}, {"outcome", s.outcome}, {"duration_ms", s.durationMs}});
    Json j = {
        {"host", r.host},
        {"port", OrNull(r.port)},
        {"usb_path", OrNull(r.usbPath)},
        {"device", {{"type", r.deviceType}, {"name", OrNull(r.deviceName)}, {"version", OrNull(r.deviceVersion)}}},
        {"file", {{"version", OrNull(r.fileVersion)}}},
        {"region", OrNull(r.region)},
        {"serial_number", OrNull(r.serialNumber)},
        {"stages", stages},
        {"result", r.result},
        {"result_text", ResultText(r.result)},
        {"exit_code", r.exitCode},
        {"reached_device", r.reachedDevice},
        {"start", IsoTime(r.start)},
        {"end", IsoTime(r.end)},
        {"duration_ms", r.durationMs},
        {"audit", r.audit.empty() ? Json(nullptr) : Json{{"record", r.audit}, {"warning", OrNull(r.auditWarning)}}},
        {"warnings", r.warnings},
    };
    return Dump(j);
}

SessionRecorder::SessionRecorder(Context& ctx) : ctx_(ctx) {}

// Unhooks only if the panel still calls this recorder, handing the panel back to the listener
// found by programStarted.
SessionRecorder::~SessionRecorder() {
    if (panel_ && panel_->listener() == this) panel_->setListener(next_);
}

// Flushes after every line so a reader of the stream sees progress live; without a stream the
// event is dropped.
void SessionRecorder::emit(const std::string& jsonLine) {
    if (!progress_) return;
    std::fputs(jsonLine.c_str(), progress_);
    std::fputc('\n', progress_);
    std::fflush(progress_);
}

// Hooks in only once: when the recorder is already the listener, next_ keeps the listener found
// the first time instead of pointing at itself.
void SessionRecorder::programStarted() {
    StatusPanel& panel = ctx_.ui().status();
    if (panel.listener() != this) {
        panel_ = &panel;
        next_ = panel.listener();
        panel.setListener(this);
    }
    report_ = SessionReport{};
    report_.host = HostName();
    // start and end use the wall clock for timestamps, while every duration uses the loop's
    // millisecond clock through startMs_.
    report_.start = std::chrono::system_clock::now();
    startMs_ = static_cast<int64_t>(ctx_.loop().nowMs());
    // programFinished copies the serial number from the session, so clearing it here keeps a
    // number from an earlier command out of this report.
    ctx_.session.serialNumber.clear();
    recording_ = true;
    stageOpen_ = false;
    expectNewLine_ = false;
    emit(Dump(Json{{"event", "start"}, {"time", IsoTime(report_.start)}, {"port", OrNull(ctx_.rs.PortName)}}));
}

void SessionRecorder::passFinished() {
    const SessionRecord& s = ctx_.session;
    // reachedDevice is only ever set, never cleared, so one pass that reached the device marks the
    // whole report.
    if (s.reachedIsp || !s.deviceVersion.empty() || !s.deviceIdentText.empty()) report_.reachedDevice = true;
    if (UsesUsbLink(s.deviceType)) {
        // The current HID path is preferred; the path in the device info is the fallback.
        const std::string& path =
            !ctx_.link.currentHidPath.empty() ? ctx_.link.currentHidPath : ctx_.link.currentHidInfo.path;
        if (!path.empty()) report_.usbPath = path;
    } else if (!ctx_.rs.PortName.empty()) {
        report_.port = ctx_.rs.PortName;
    }
}

SessionReport SessionRecorder::programFinished() {
    // A stage still open at the end is closed with the panel's current line as its final text.
    if (stageOpen_ && panel_) closeStage(panel_->currentWhole());
    recording_ = false;
    const SessionRecord& s = ctx_.session;
    SessionReport& r = report_;
    r.end = std::chrono::system_clock::now();
    r.durationMs = static_cast<int64_t>(ctx_.loop().nowMs()) - startMs_;
    r.deviceType = s.deviceType;
    if (s.deviceType != 0) r.deviceName = DeviceTypeNameOf(s.deviceType).full();
    r.deviceVersion = Trimmed(TextFromDevice(VersionText(s.deviceVersion)));
    r.fileVersion = Trimmed(TextFromDevice(VersionText(s.fileVersion)));
    // The result is the low byte of the exit code and the region letter is the next byte, kept
    // only when it is printable non-space ASCII; e.g. 0x4106 gives region "A" and result 6,
    // "programmed".
    const uint32_t region = (s.exitCode >> 8) & 0xFFu;
    if (region >= 0x21 && region <= 0x7E) r.region = std::string(1, static_cast<char>(region));
    r.serialNumber = s.serialNumber;
    r.exitCode = s.exitCode;
    r.result = static_cast<int>(s.exitCode & 0xFFu);
    // onComplete gets the report by reference and may still change it, so the JSON is built after
    // it; the report is reparsed and merged into an object that already holds "event", so that key
    // comes first.
    if (onComplete) onComplete(r);
    Json done = Json::parse(ReportJson(r));
    Json line = {{"event", "result"}};
    line.update(done);
    emit(Dump(line));
    if (onReport) onReport(r);
    return r;
}

// With a result seen, the outcome is the final text minus the stage-name prefix ("Erasing" and
// "Erasing ok" give "ok") and the duration ends at the result time; otherwise the outcome stays
// empty and the duration ends now.
void SessionRecorder::closeStage(const std::string& finalText) {
    if (!stageOpen_) return;
    stageOpen_ = false;
    StageReport& st = report_.stages.back();
    const std::string text = TextFromDevice(Trimmed(finalText));
    if (resultSeen_) {
        st.outcome = text.rfind(st.name, 0) == 0 ? Trimmed(text.substr(st.name.size())) : text;
        st.durationMs = resultMs_ - stageStartMs_;
    } else {
        st.durationMs = static_cast<int64_t>(ctx_.loop().nowMs()) - stageStartMs_;
    }
    // An empty spacing line is no stage.
    if (st.name.empty() && st.outcome.empty()) report_.stages.pop_back();
}

void SessionRecorder::lineAdded(const std::string& text) {
    if (recording_) {
        // An added line ends the current stage, and expectNewLine_ makes the next panelChanged
        // open a stage; the event is forwarded whether or not a command is recording.
        closeStage(text);
        expectNewLine_ = true;
    }
    if (next_) next_->lineAdded(text);
}

void SessionRecorder::titleChanged(const std::string& title) {
    // A stage result restores the bare caption; a new line or a percentage adds " - ...".
    if (recording_ && stageOpen_ && panel_ && title == panel_->caption()) {
        resultSeen_ = true;
        outcomePending_ = true;
        // The duration is fixed when the result shows, not when the next line arrives.
        resultMs_ = static_cast<int64_t>(ctx_.loop().nowMs());
    }
    if (next_) next_->titleChanged(title);
}

void SessionRecorder::panelChanged() {
    if (recording_ && panel_) {
        // An emptied panel ends the stage without recording its outcome or duration.
        if (panel_->count() == 0) {
            stageOpen_ = false;
            expectNewLine_ = false;
        } else if (expectNewLine_ || !stageOpen_) {
            expectNewLine_ = false;
            stageOpen_ = true;
            resultSeen_ = false;
            outcomePending_ = false;
            stageStartMs_ = static_cast<int64_t>(ctx_.loop().nowMs());
            report_.stages.push_back({TextFromDevice(panel_->currentWhole()), "", 0});
            emit(Dump(Json{{"event", "stage"}, {"stage", report_.stages.back().name}}));
        } else if (outcomePending_) {
            outcomePending_ = false;
            StageReport& st = report_.stages.back();
            const std::string text = TextFromDevice(panel_->currentWhole());
            const std::string outcome = text.rfind(st.name, 0) == 0 ? Trimmed(text.substr(st.name.size())) : text;
            emit(Dump(Json{{"event", "outcome"}, {"stage", st.name}, {"outcome", outcome}}));
        }
    }
    if (next_) next_->panelChanged();
}

void SessionRecorder::progressChanged(int percent) {
    // Percentages are reported only inside an open stage, tagged with that stage's name.
    if (recording_ && stageOpen_)
        emit(Dump(Json{{"event", "progress"}, {"stage", report_.stages.back().name}, {"percent", percent}}));
    if (next_) next_->progressChanged(percent);
}

}  // namespace isp
