#pragma once
// SIGINT, SIGTERM and SIGHUP turned into bytes on a pipe, so that the event loop sees them like
// any other input and handles them on its own thread (the handler itself only writes one byte).
// SIGPIPE is ignored while the pipe exists: a vanished reader of stdout does not end a session.
namespace isp {

class SignalPipe {
public:
    SignalPipe();   // installs the handlers; one instance per process
    ~SignalPipe();  // restores the previous handlers
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    int readFd() const { return fds_[0]; }
    // Reads the pending signal bytes; returns how many signals arrived.
    int drain();

private:
    int fds_[2] = {-1, -1};
};

}  // namespace isp
