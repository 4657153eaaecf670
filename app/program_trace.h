#pragma once
// The byte trace of a run (--trace <file>): the serial ports of the program write it.
#include <memory>
#include <string>
#include <vector>

#include "platform/serial_trace.h"

namespace isp {

class ProgramTrace {
public:
    // path empty: no trace, serial() is inner itself.
    ProgramTrace(const std::string& path, IEventLoop& clock, ISerialSystem& inner, const Settings& settings);
    ~ProgramTrace();
    ProgramTrace(const ProgramTrace&) = delete;
    ProgramTrace& operator=(const ProgramTrace&) = delete;
    ISerialSystem& serial() { return traced_ ? *traced_ : inner_; }
    // A status line of the session (its alignment padding collapsed to single spaces).
    void stage(const std::string& line);
    // Why the trace file could not be written; empty when it is or none was asked for.
    const std::string& error() const { return error_; }

private:
    struct File;
    ISerialSystem& inner_;
    std::unique_ptr<File> file_;
    std::unique_ptr<TraceWriter> writer_;
    std::unique_ptr<TracingSerialSystem> traced_;
    std::string error_;
};

}  // namespace isp
