#pragma once
// The stations of isp-batch: what each one's JSON progress lines say, and the lines drawn from
// that. Kept apart from the processes so that the reading of the lines is tested on its own.
#include <string>
#include <vector>

namespace isp::batch {

struct Station {
    std::string port;           // the argument given, e.g. "3"
    std::string stage;          // the current stage line
    int percent = -1;           // progress of the current stage, -1 = none
    bool finished = false;      // the process ended
    bool resultSeen = false;    // its result line arrived
    int result = -1;            // result code; -1 = unknown (no result line and no exit status)
    unsigned exitCode = 0;
    std::string deviceName, versionBefore, versionAfter, serialNumber, region;
    double seconds = 0;
    std::string lastMessage;    // the last status line on its stderr
};

// Applies one JSON progress line of a station ("stage", "outcome", "progress", "result" events);
// lines that are not JSON or carry other events are ignored.
void ApplyProgressLine(Station& s, const std::string& line);

// The station ended with this wait status; a missing result line is taken from the exit status.
void ApplyExit(Station& s, int waitStatus);

// A station succeeded when its device was programmed or already held the firmware.
bool Succeeded(const Station& s);

// "COM3   Writing                          42%"; the station's live line.
std::string StatusLine(const Station& s);
// The summary table with a header line.
std::string SummaryTable(const std::vector<Station>& stations);

}  // namespace isp::batch
