#pragma once
// The standard streams of the console front end: status lines out, commands and answers in.
//
// Input arrives through the event loop like any other event, so a session goes on (timers, the
// serial port, USB) while the operator types, and no front end ever blocks in a read.
#include <functional>
#include <string>

namespace isp {

class IConsoleIo {
public:
    virtual ~IConsoleIo() = default;
    // Writes every byte; output that cannot be written (a reader that went away) is dropped.
    virtual void write(const std::string& bytes) = 0;
    // True when the output is a terminal (lines may be redrawn in place).
    virtual bool outIsTerminal() const = 0;
    // Starts delivering input: onInput runs on the loop's thread, from inside pump(), with the
    // bytes read in arrival order; an empty string means end of input, after which nothing comes.
    virtual void startReading(std::function<void(const std::string&)> onInput) = 0;
    virtual void stopReading() = 0;
};

}  // namespace isp
