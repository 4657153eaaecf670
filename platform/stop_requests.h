#pragma once
// Requests from outside the program to end it: on POSIX SIGINT, SIGTERM and SIGHUP (a closed
// terminal); on Windows Ctrl+C, Ctrl+Break, closing the console window, log-off and shut-down.
// They reach the program on the loop's thread like any other event, so that a running session
// stops at a safe point and still writes its result.
#include <functional>

namespace isp {

class IStopRequests {
public:
    virtual ~IStopRequests() = default;
    // onRequest runs on the loop's thread, from inside pump(), once for each batch of requests.
    virtual void watch(std::function<void()> onRequest) = 0;
    virtual void unwatch() = 0;
    // The program has reached its clean end (result shown, audit row written). A system that
    // ends the process as soon as the request's handler returns (Windows closing a console)
    // is held until this call, within the time the system allows.
    virtual void finished() {}
};

}  // namespace isp
