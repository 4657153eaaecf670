/*
 * Implements the IFdLoop wait primitive on top of Qt. pump() first frees retired notifiers, then
 * either handles pending events once or blocks in the dispatcher, bounded by a single-shot timer.
 * Timers are QTimers owned by this object and keyed by counting ids. Posted calls become queued
 * invocations. A descriptor watch pairs a QSocketNotifier with a shared callback that the
 * notifier's slot reaches only through a weak pointer, so unwatching drops the callback at once
 * while the notifier itself waits in retired_ until the next pump.
 */
#include "app/qt/qt_event_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace isp {

QtEventLoop::QtEventLoop() { clock_.start(); }

QtEventLoop::~QtEventLoop() {
    // Only timers still registered are deleted here; removed ones were already handed to
    // deleteLater and taken out of the map.
    for (auto& [id, t] : timers_) delete t;
}

// Milliseconds since construction, cut to 32 bits, so the value wraps after about 49.7 days.
uint32_t QtEventLoop::nowMs() { return static_cast<uint32_t>(clock_.elapsed()); }

void QtEventLoop::collect() { retired_.clear(); }

void QtEventLoop::pump(uint32_t maxMs) {
    collect();
    if (maxMs == 0) {
        // With no limit this only handles events already pending and never blocks.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // A single-shot timer bounds the wait; the dispatcher returns after the first batch of events
    // (which may be this timer).
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    // Clamped to one day so the int conversion cannot overflow: 86,400,000 fits in an int, while a
    // uint32_t can reach 4,294,967,295.
    limit.start(static_cast<int>(std::min<uint32_t>(maxMs, 24u * 3600u * 1000u)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void QtEventLoop::sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int QtEventLoop::addTimer(uint32_t periodMs, std::function<void()> fn) {
    // Ids count up from 1, so an id that was removed is not handed out again.
    const int id = nextTimer_++;
    auto* t = new QTimer(this);
    t->setInterval(static_cast<int>(periodMs));
    // The callback is moved into the slot, so it lives exactly as long as the timer's connection.
    connect(t, &QTimer::timeout, this, [fn = std::move(fn)] { fn(); });
    t->start();
    timers_[id] = t;
    return id;
}

void QtEventLoop::removeTimer(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    // Deferred deletion, because removeTimer may be called from inside this timer's own timeout
    // slot.
    it->second->deleteLater();
    timers_.erase(it);
}

void QtEventLoop::post(std::function<void()> fn) {
    // Queued: runs on this object's (the main) thread in call order, from any thread.
    QMetaObject::invokeMethod(this, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

void QtEventLoop::watchFd(int fd, std::function<void()> onReadable) {
    // Watching a descriptor that is already watched first retires its old notifier, so the old
    // callback stops firing.
    unwatchFd(fd);
    Watch w;
    w.fn = std::make_shared<std::function<void()>>(std::move(onReadable));
    w.notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(fd), QSocketNotifier::Read);
    std::weak_ptr<std::function<void()>> weak = w.fn;
    connect(w.notifier.get(), &QSocketNotifier::activated, this, [weak] {
        if (auto fn = weak.lock())
            if (*fn) (*fn)();
    });
    watched_[fd] = std::move(w);
}

void QtEventLoop::unwatchFd(int fd) {
    auto it = watched_.find(fd);
    if (it == watched_.end()) return;
    it->second.notifier->setEnabled(false);
    // The notifier may be the one whose activated signal is running now, so it is parked until the
    // next collect; erasing the Watch frees the callback, which makes the slot's weak lock fail
    // from here on.
    retired_.push_back(std::move(it->second.notifier));
    watched_.erase(it);
}

}  // namespace isp
