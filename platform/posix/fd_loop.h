#pragma once
// An event loop that can also wait on file descriptors (POSIX). The serial ports register their
// descriptors so that pump() wakes the moment a byte arrives; the console front end registers its
// signal pipe. The poll() loop (platform/posix) and the Qt loop (app/) implement it.
#include <functional>

#include "platform/event_loop.h"

namespace isp {

class IFdLoop : public IEventLoop {
public:
    // While watched, a readable fd ends the blocking part of pump(); onReadable (may be empty)
    // runs on the loop thread from inside pump().
    virtual void watchFd(int fd, std::function<void()> onReadable) = 0;
    virtual void unwatchFd(int fd) = 0;
};

}  // namespace isp
