#pragma once
// The console's streams as POSIX file descriptors: input watched by the fd loop, output written
// whole (short writes retried, EINTR ignored).
#include "platform/console_io.h"
#include "platform/posix/fd_loop.h"

namespace isp {

class FdConsole : public IConsoleIo {
public:
    // inFd may be -1 (no input: nothing is ever read); outFd is written as it is.
    FdConsole(IFdLoop& loop, int inFd, int outFd);
    ~FdConsole() override;
    FdConsole(const FdConsole&) = delete;
    FdConsole& operator=(const FdConsole&) = delete;

    void write(const std::string& bytes) override;
    bool outIsTerminal() const override { return tty_; }
    void startReading(std::function<void(const std::string&)> onInput) override;
    void stopReading() override;

private:
    void onReadable();

    IFdLoop& loop_;
    int inFd_, outFd_;
    bool tty_;
    bool watching_ = false;
    std::function<void(const std::string&)> onInput_;
};

}  // namespace isp
