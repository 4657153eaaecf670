#pragma once
// Ctrl+C, Ctrl+Break, closing the console window, log-off and shut-down as stop requests
// (SetConsoleCtrlHandler). The system calls the handler on a thread of its own; the handler only
// posts the request to the loop. For a closing console, a log-off or a shut-down the system ends
// the process as soon as the handler returns, so the handler then waits until the program has
// reached its clean end (finished()), within the few seconds the system grants.
#include <functional>
#include <memory>

#include "platform/stop_requests.h"
#include "platform/win32/win_loop.h"

namespace isp {

class ConsoleStops : public IStopRequests {
public:
    explicit ConsoleStops(WinLoop& loop);  // installs the handler; one instance per process
    ~ConsoleStops() override;              // removes it
    ConsoleStops(const ConsoleStops&) = delete;
    ConsoleStops& operator=(const ConsoleStops&) = delete;

    void watch(std::function<void()> onRequest) override;
    void unwatch() override;
    void finished() override;

    // The handler's work, callable from any thread; true when the event is taken. Waits for
    // finished() (at most waitMs) for the events after which the system ends the process.
    bool request(unsigned long ctrlType, unsigned long waitMs);

private:
    WinLoop& loop_;
    void* finishedEvent_ = nullptr;
    // The current callback, shared with requests still queued in the loop (loop thread only).
    std::shared_ptr<std::function<void()>> onRequest_ = std::make_shared<std::function<void()>>();
};

}  // namespace isp
