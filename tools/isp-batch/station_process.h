#pragma once
// The station processes of isp-batch and the system around them: the event loop the batch waits
// in, its own stop requests, its standard output, and starting one updater process per station.
// One implementation per operating system (station_process_posix.cpp, station_process_win32.cpp);
// the build picks one, and everything else of isp-batch stays the same.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/console_io.h"
#include "platform/event_loop.h"
#include "platform/stop_requests.h"
#include "tools/isp-batch/batch.h"

namespace isp::batch {

struct StationCommand {
    std::string program;                                          // the updater's file (UTF-8)
    std::vector<std::string> arguments;                           // after the program's own name
    std::vector<std::pair<std::string, std::string>> environment;  // set for the station only
};

// What a station process says, delivered on the loop's thread from inside pump(), each stream's
// lines in order. A line comes without its line end ("\n" or "\r\n"); a last line without one
// comes at the end of its stream. onEnd comes once, after the last line of both streams.
struct StationOutput {
    std::function<void(const std::string&)> onOutLine;  // stdout (the JSON progress)
    std::function<void(const std::string&)> onErrLine;  // stderr (the status lines)
    std::function<void(ProcessEnd)> onEnd;
};

class StationProcess {
public:
    virtual ~StationProcess() = default;
    // The station's Stop: it ends at its next safe point and still gives its result (SIGTERM on
    // POSIX; Ctrl+Break to its own process group on Windows). False when the request could not
    // be sent (on Windows: no console shared with the station, or a system without the call).
    virtual bool askToStop() = 0;
    // Ends it at once (SIGKILL; TerminateProcess). Its end then reads as not exited.
    virtual void kill() = 0;
};

class BatchSystem {
public:
    virtual ~BatchSystem() = default;
    virtual IEventLoop& loop() = 0;
    // Ctrl+C and its kin aimed at the batch itself (SIGINT, SIGTERM, SIGHUP; Ctrl+C, Ctrl+Break,
    // closing the console).
    virtual IStopRequests& stops() = 0;
    virtual IConsoleIo& out() = 0;  // the batch's standard output

    // The updater beside the running isp-batch ("isp"; "isp.exe" on Windows).
    virtual std::string defaultProgram() const = 0;
    // Whether program can be started; false with the reason otherwise.
    virtual bool canRun(const std::string& program, std::string& why) const = 0;

    // Starts one station. Null with the reason when the process could not be made; the output
    // then never comes.
    virtual std::unique_ptr<StationProcess> start(const StationCommand& command, StationOutput output,
                                                  std::string& why) = 0;
};

std::unique_ptr<BatchSystem> MakeBatchSystem();

// The command-line arguments after the program's own name, as UTF-8 (on Windows from the wide
// command line, whatever the code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The requests that stop the batch, as its help names them.
std::string StopRequestNames();

// The file name of a station's status lines under --log-dir: "COM3.log"; on Windows
// "COM3-status.log", since COM1.log .. COM9.log would name the serial ports themselves.
std::string StationLogName(const std::string& port);

}  // namespace isp::batch
