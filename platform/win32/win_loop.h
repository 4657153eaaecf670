#pragma once
// The program's one wait primitive on Windows: pump() blocks in MsgWaitForMultipleObjects over
// the watched handles (overlapped serial events, reader-thread events, the console's input
// event), a wake event that post() sets, and window messages, until one of them is signalled or
// the next timer is due. A long wait costs no processor time; a signalled handle ends it at once.
//
// Like the POSIX loop, pump() may be called again from inside a callback; a timer never runs
// inside its own body and posted calls keep their order.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/event_loop.h"
#include "platform/loop_core.h"

namespace isp {

class WinLoop : public IEventLoop {
public:
    WinLoop();
    ~WinLoop() override;
    WinLoop(const WinLoop&) = delete;
    WinLoop& operator=(const WinLoop&) = delete;

    uint32_t nowMs() override;
    void pump(uint32_t maxMs) override;
    void sleepMs(uint32_t ms) override;
    int addTimer(uint32_t periodMs, std::function<void()> fn) override;
    void removeTimer(int id) override;
    void post(std::function<void()> fn) override;

    // While watched, a signalled handle (an event, a waitable object; a HANDLE passed as void*)
    // ends the blocking part of pump() and onSignaled runs on the loop thread. An auto-reset
    // event is reset by the wait; a manual-reset one must be reset by onSignaled.
    void watchHandle(void* handle, std::function<void()> onSignaled);
    void unwatchHandle(void* handle);

    // Monotonic microseconds since the loop was created.
    uint64_t nowUs() const;

private:
    struct Watch {
        uint64_t generation = 0;
        std::shared_ptr<std::function<void()>> fn;
    };

    LoopCore core_;
    void* wakeEvent_ = nullptr;
    int64_t startTicks_ = 0;
    int64_t ticksPerSecond_ = 1;
    std::map<void*, Watch> watched_;
    uint64_t watchGeneration_ = 0;
};

}  // namespace isp
