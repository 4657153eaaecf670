#pragma once
// The console's streams on Windows.
//
// Output goes to the standard output (or error) handle: on a console as UTF-16 through
// WriteConsoleW, so that any text shows whatever the console's code page, with the virtual
// terminal mode on for the live line; to a file or pipe as the UTF-8 bytes themselves.
//
// Input: a reader thread, started the first time input is wanted (an unattended run never starts
// it), reads the standard input handle (ReadConsoleW on a console, ReadFile on a pipe or file) and
// hands what it read to the loop's thread through post(). Bytes read while nobody listens are kept
// for the next listener, so typed-ahead answers are not lost.
#include <memory>

#include "platform/console_io.h"
#include "platform/win32/win_loop.h"

namespace isp {

class WinConsole : public IConsoleIo {
public:
    // toStderr: the console's own lines go to the standard error handle (stdout carries JSON).
    WinConsole(WinLoop& loop, bool toStderr);
    ~WinConsole() override;
    WinConsole(const WinConsole&) = delete;
    WinConsole& operator=(const WinConsole&) = delete;

    void write(const std::string& bytes) override;
    bool outIsTerminal() const override { return console_; }
    void startReading(std::function<void(const std::string&)> onInput) override;
    void stopReading() override;

    struct Shared;  // what the reader thread and the loop share

private:
    void* out_ = nullptr;
    bool console_ = false;
    std::shared_ptr<Shared> shared_;
};

}  // namespace isp
