#pragma once
// The one wait primitive of the program and the clock it runs on.
//
// Every wait of the engine ends up in IEventLoop::pump(): it runs whatever is pending (a byte on
// the serial port, a HID report, a window event, a timer) and otherwise blocks until something
// arrives or maxMs passes. The real loops block in poll()/the Qt dispatcher; the simulated loop
// jumps virtual time to the next scheduled event.
#include <cstdint>
#include <functional>

namespace isp {

class IEventLoop {
public:
    virtual ~IEventLoop() = default;

    // Monotonic milliseconds since an arbitrary start.
    virtual uint32_t nowMs() = 0;

    // Run pending events once; when nothing is pending, block until an event arrives or maxMs
    // passes. pump(0) only runs what is already pending.
    virtual void pump(uint32_t maxMs) = 0;

    // A plain sleep that runs no events (the driver's short pauses).
    virtual void sleepMs(uint32_t ms) = 0;

    // Periodic timer run from inside pump(). Returns an id for removeTimer().
    virtual int addTimer(uint32_t periodMs, std::function<void()> fn) = 0;
    virtual void removeTimer(int id) = 0;

    // Thread-safe: run fn on the loop's thread from inside a later pump(), in call order.
    // Reader threads hand their data over this way.
    virtual void post(std::function<void()> fn) = 0;
};

}  // namespace isp
