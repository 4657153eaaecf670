#pragma once
// The program's one wait primitive on the Qt event loop: pump() lets Qt dispatch window events,
// timers, watched descriptors and posted calls, blocking in the dispatcher (never spinning) until
// one of them arrives or the time limit passes.
#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/posix/fd_loop.h"

class QSocketNotifier;
class QTimer;

namespace isp {

class QtEventLoop : public QObject, public IFdLoop {
    Q_OBJECT
public:
    QtEventLoop();
    ~QtEventLoop() override;

    uint32_t nowMs() override;
    void pump(uint32_t maxMs) override;
    void sleepMs(uint32_t ms) override;
    int addTimer(uint32_t periodMs, std::function<void()> fn) override;
    void removeTimer(int id) override;
    void post(std::function<void()> fn) override;
    void watchFd(int fd, std::function<void()> onReadable) override;
    void unwatchFd(int fd) override;

private:
    struct Watch {
        std::unique_ptr<QSocketNotifier> notifier;
        std::shared_ptr<std::function<void()>> fn;
    };
    void collect();

    QElapsedTimer clock_;
    std::map<int, QTimer*> timers_;
    int nextTimer_ = 1;
    std::map<int, Watch> watched_;
    // Notifiers removed while one of them may be running; deleted at the next pump.
    std::vector<std::unique_ptr<QSocketNotifier>> retired_;
};

}  // namespace isp
