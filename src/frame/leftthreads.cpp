#include "frame/leftthreads.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <atomic>

namespace {
std::atomic<int> g_running{0};
} // namespace

namespace LeftThreads {

void leave(QThread* thread)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !thread)
        return;
    ++g_running;
    // The object goes on the main thread: a thread object made on a worker
    // thread that ends first would never see its deferred deletion.
    if (thread->thread() != app->thread())
        thread->moveToThread(app->thread());
    // A shared flag, not the thread object, tells that this thread's count
    // was taken back: both calls below may run.
    auto counted = std::make_shared<std::atomic<bool>>(true);
    const auto ended = [counted] {
        if (counted->exchange(false))
            --g_running;
    };
    QObject::connect(thread, &QThread::finished, thread, ended, Qt::DirectConnection);
    // Deleted once its finish is over (wait), on the main thread; the guard
    // covers the case where both the signal and the check below queue it.
    const QPointer<QThread> guard(thread);
    const auto release = [guard] {
        if (!guard)
            return;
        guard->wait();
        delete guard.data();
    };
    QObject::connect(thread, &QThread::finished, app, release, Qt::QueuedConnection);
    // It may have ended before the connections above were made.
    if (thread->isFinished()) {
        ended();
        QMetaObject::invokeMethod(app, release, Qt::QueuedConnection);
    }
}

int running()
{
    return g_running.load();
}

} // namespace LeftThreads
