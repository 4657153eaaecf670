#pragma once
// SIGINT, SIGTERM and SIGHUP turned into bytes on a pipe that the fd loop watches, so that they
// reach the program on its own thread like any other input (the handler itself only writes one
// byte). SIGPIPE is ignored while the object exists: a vanished reader of stdout does not end a
// session.
#include <functional>

#include "platform/posix/fd_loop.h"
#include "platform/stop_requests.h"

namespace isp {

class StopSignals : public IStopRequests {
public:
    explicit StopSignals(IFdLoop& loop);  // installs the handlers; one instance per process
    ~StopSignals() override;              // restores the previous handlers
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    void watch(std::function<void()> onRequest) override;
    void unwatch() override;

private:
    // Reads the pending signal bytes; returns how many signals arrived.
    int drain();

    IFdLoop& loop_;
    int fds_[2] = {-1, -1};
    bool watching_ = false;
};

}  // namespace isp
