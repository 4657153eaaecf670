#include "platform/win32/console_stops.h"

#include <windows.h>

#include <atomic>

namespace isp {
namespace {

// The handler's way to the one instance: a console control handler gets no context pointer.
std::atomic<ConsoleStops*> g_stops{nullptr};  // NOLINT: the system's handler can reach nothing else

// The system gives a closing console about 5 s, log-off and shut-down a little more.
constexpr DWORD kCloseWaitMs = 4500;

BOOL WINAPI OnConsoleEvent(DWORD type) {
    ConsoleStops* s = g_stops.load();
    if (s == nullptr) return FALSE;
    return s->request(type, kCloseWaitMs) ? TRUE : FALSE;
}

}  // namespace

ConsoleStops::ConsoleStops(WinLoop& loop) : loop_(loop) {
    finishedEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset
    g_stops.store(this);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

ConsoleStops::~ConsoleStops() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    g_stops.store(nullptr);
    // A handler still waiting is released before the event goes.
    if (finishedEvent_) {
        SetEvent(finishedEvent_);
        CloseHandle(finishedEvent_);
    }
}

void ConsoleStops::watch(std::function<void()> onRequest) { *onRequest_ = std::move(onRequest); }

void ConsoleStops::unwatch() { *onRequest_ = nullptr; }

void ConsoleStops::finished() {
    if (finishedEvent_) SetEvent(finishedEvent_);
}

bool ConsoleStops::request(unsigned long ctrlType, unsigned long waitMs) {
    switch (ctrlType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return false;
    }
    // The request runs on the loop thread; the current callback is looked up there, so that an
    // unwatch in between drops it.
    loop_.post([fn = onRequest_] {
        if (*fn) (*fn)();
    });
    if (ctrlType == CTRL_CLOSE_EVENT || ctrlType == CTRL_LOGOFF_EVENT || ctrlType == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(finishedEvent_, waitMs);
    return true;
}

}  // namespace isp
