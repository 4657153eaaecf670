#pragma once
// The stations of isp-batch: what each one's JSON progress lines say, and the lines drawn from
// that. Kept apart from the processes so that the reading of the lines is tested on its own.
#include <cstddef>
#include <cstdint>
#include <functional>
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

// How a station's process ended.
struct ProcessEnd {
    bool exited = false;  // it returned an exit code (false: killed by a signal or by the batch)
    uint32_t code = 0;    // that exit code as the system gives it
};

// The result code (0..6) an exit code stands for, or -1. POSIX keeps the low 8 bits, the result;
// Windows gives the whole code, region letter × 256 + result. Anything else (a crash status such
// as 0xC0000005, 127 for a program that could not run) stands for no result.
int ResultOfExitCode(uint32_t code);

// The station ended; a missing result line is taken from the exit code.
void ApplyExit(Station& s, const ProcessEnd& end);

// A station succeeded when its device was programmed or already held the firmware.
bool Succeeded(const Station& s);

// The pieces of a byte stream that end in "\n" go to onLine without it and without a "\r"
// before it; the rest waits for more (a line longer than 1 MiB is handed over in pieces).
// finish() hands over a last line that has no line end.
class LineSplitter {
public:
    void add(const char* data, size_t size, const std::function<void(const std::string&)>& onLine);
    void finish(const std::function<void(const std::string&)>& onLine);

private:
    std::string pending_;
};

// "COM3   Writing                          42%"; the station's live line.
std::string StatusLine(const Station& s);
// The summary table with a header line.
std::string SummaryTable(const std::vector<Station>& stations);

}  // namespace isp::batch
