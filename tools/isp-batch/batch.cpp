/*
 * Reads each station's JSON progress lines into a Station, fills in a missing result from the
 * process's exit code, splits a child's byte stream into lines, and renders the live status line
 * and the summary table. ApplyProgressLine and ApplyExit write a Station; StatusLine and
 * SummaryTable only read it. A result line seen before the exit wins, because ApplyExit returns
 * early once resultSeen is set. LineSplitter keeps an unfinished line between add calls until
 * finish hands it over.
 */
#include "tools/isp-batch/batch.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace isp::batch {
namespace {

// A missing key or a non-string value both give an empty string, so a malformed field reads like
// an absent one.
std::string Text(const nlohmann::json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Codes 0..6 have fixed words; -1 or any other value reads as "ended abnormally" once finished,
// else "running".
std::string ResultWord(const Station& s) {
    switch (s.result) {
        case 0: return "nothing run";
        case 1: return "no package";
        case 2: return "port not opened";
        case 3: return "no programming mode";
        case 4: return "error/refusal";
        case 5: return "already the same";
        case 6: return "programmed";
    }
    return s.finished ? "ended abnormally" : "running";
}

}  // namespace

void ApplyProgressLine(Station& s, const std::string& line) {
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return;
    const std::string event = Text(j, "event");
    if (event == "stage") {
        s.stage = Text(j, "stage");
        // A new stage drops the old percentage, so the status line shows no percent until a
        // progress event arrives.
        s.percent = -1;
    } else if (event == "progress") {
        const auto p = j.find("percent");
        if (p != j.end() && p->is_number_integer()) s.percent = p->get<int>();
    } else if (event == "result") {
        s.resultSeen = true;
        if (j.contains("result") && j["result"].is_number_integer()) s.result = j["result"].get<int>();
        // Only an unsigned integer is taken; a negative or fractional exit_code leaves exitCode as
        // it was.
        if (j.contains("exit_code") && j["exit_code"].is_number_unsigned()) s.exitCode = j["exit_code"].get<unsigned>();
        if (j.contains("device") && j["device"].is_object()) {
            s.deviceName = Text(j["device"], "name");
            s.versionBefore = Text(j["device"], "version");
        }
        const std::string fileVersion = j.contains("file") && j["file"].is_object() ? Text(j["file"], "version") : "";
        // Only result 6 takes the file's version as the new one; any other result keeps the
        // device's, so result 5 shows the same version before and after.
        s.versionAfter = s.result == 6 ? fileVersion : s.versionBefore;
        s.serialNumber = Text(j, "serial_number");
        s.region = Text(j, "region");
        if (j.contains("duration_ms") && j["duration_ms"].is_number()) s.seconds = j["duration_ms"].get<double>() / 1000.0;
    }
}

int ResultOfExitCode(uint32_t code) {
    // Example: 0x0506 gives result 6 and region 0x05, below 0x20, so -1; 0xC0000005 gives result 5
    // but region 0xC00000, out of range, so -1; 0x4506 gives 6.
    const uint32_t result = code & 0xFFu, region = code >> 8;
    // The region is an ASCII letter (or '?'), 0 for devices without one.
    if (result > 6 || (region != 0 && (region < 0x20 || region > 0x7E))) return -1;
    return static_cast<int>(result);
}

void ApplyExit(Station& s, const ProcessEnd& end) {
    s.finished = true;
    // A result line already read stands; the exit status only fills in when none came.
    if (s.resultSeen) return;
    // A process killed by a signal or by the batch keeps result -1.
    s.result = end.exited ? ResultOfExitCode(end.code) : -1;
    if (end.exited) s.exitCode = end.code;
}

void LineSplitter::add(const char* data, size_t size, const std::function<void(const std::string&)>& onLine) {
    constexpr size_t kLongestLine = size_t(1) << 20;
    pending_.append(data, size);
    size_t from = 0;
    // Each complete line goes out without its "\n" and one "\r" just before it; from then moves
    // past that newline.
    for (size_t nl; (nl = pending_.find('\n', from)) != std::string::npos; from = nl + 1) {
        size_t end = nl;
        if (end > from && pending_[end - 1] == '\r') --end;
        onLine(pending_.substr(from, end - from));
    }
    // Only the unterminated tail stays pending for the next add.
    pending_.erase(0, from);
    // A tail over 1 MiB with no newline is handed over as it stands, bounding the buffer; its
    // continuation then arrives as a separate line.
    if (pending_.size() > kLongestLine) {
        onLine(pending_);
        pending_.clear();
    }
}

void LineSplitter::finish(const std::function<void(const std::string&)>& onLine) {
    // Same "\r" rule for the last line; an empty tail gives no call.
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    if (!pending_.empty()) onLine(pending_);
    pending_.clear();
}

bool Succeeded(const Station& s) { return s.finished && (s.result == 5 || s.result == 6); }

std::string StatusLine(const Station& s) {
    char line[160];
    const std::string port = "COM" + s.port;
    // Finished stations show the result word and ok or FAILED; running ones the stage, cut or
    // padded to 40 characters, with a percent only once known.
    if (s.finished) {
        std::snprintf(line, sizeof line, "%-7s %-40.40s %s", port.c_str(), ResultWord(s).c_str(),
                      Succeeded(s) ? "ok" : "FAILED");
    } else if (s.percent >= 0) {
        std::snprintf(line, sizeof line, "%-7s %-40.40s %3d%%", port.c_str(), s.stage.c_str(), s.percent);
    } else {
        std::snprintf(line, sizeof line, "%-7s %-40.40s", port.c_str(), s.stage.empty() ? "starting" : s.stage.c_str());
    }
    return line;
}

std::string SummaryTable(const std::vector<Station>& stations) {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "%-7s %-6s %-19s %-22s %-10s %-10s %-10s %7s\n", "PORT", "RESULT", "", "DEVICE",
                  "BEFORE", "AFTER", "SERIAL", "SECONDS");
    out += line;
    for (const Station& s : stations) {
        const std::string port = "COM" + s.port;
        // An unknown result (-1) shows as "-".
        const std::string result = s.result >= 0 ? std::to_string(s.result) : "-";
        auto dash = [](const std::string& v) { return v.empty() ? std::string("-") : v; };
        // A version text goes on with the build date and name: the table shows its first word.
        auto word = [&](const std::string& v) { return dash(v.substr(0, v.find(' '))); };
        std::snprintf(line, sizeof line, "%-7s %-6s %-19s %-22.22s %-10.10s %-10.10s %-10.10s %7.1f\n", port.c_str(),
                      result.c_str(), ResultWord(s).c_str(), dash(s.deviceName).c_str(), word(s.versionBefore).c_str(),
                      word(s.versionAfter).c_str(), dash(s.serialNumber).c_str(), s.seconds);
        out += line;
    }
    size_t ok = 0;
    for (const Station& s : stations) ok += Succeeded(s) ? 1 : 0;
    std::snprintf(line, sizeof line, "%zu of %zu stations succeeded\n", ok, stations.size());
    out += line;
    return out;
}

}  // namespace isp::batch
