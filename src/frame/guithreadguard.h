#pragma once
// The rule that blocking work (hashing files, reading and writing the serial
// port, listing and probing ports, the checks of a paste) never runs on the
// GUI thread, checked by thread rather than by time: each blocking entry
// point calls GuiThread::assertNotOn(). The check is off unless a test
// watches (GuiThread::Watch); a call on the application's thread is then
// recorded and warned about, and the test fails on the record, however busy
// the machine. Off, a call costs one atomic load.
#include <QCoreApplication>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <atomic>

namespace GuiThread {
namespace detail {
inline std::atomic<int> watches{0};
inline std::atomic<int> calls{0};
inline QMutex mutex;
inline QStringList offences;
} // namespace detail

// Records `what` when called on the application's thread while a Watch
// exists.
inline void assertNotOn(const char* what)
{
    if (detail::watches.load(std::memory_order_relaxed) == 0)
        return;
    detail::calls.fetch_add(1);
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    qWarning("blocking work on the GUI thread: %s", what);
    QMutexLocker lock(&detail::mutex);
    detail::offences.append(QString::fromLatin1(what));
}

// Switches the check on for its lifetime (for tests): offences() lists what
// ran on the GUI thread since it was made, calls() counts the entry points
// passed on any thread (a scenario that passed none proves nothing).
class Watch {
public:
    Watch()
    {
        QMutexLocker lock(&detail::mutex);
        detail::offences.clear();
        detail::calls.store(0);
        detail::watches.fetch_add(1);
    }
    ~Watch() { detail::watches.fetch_sub(1); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    int calls() const { return detail::calls.load(); }
    QStringList offences() const
    {
        QMutexLocker lock(&detail::mutex);
        return detail::offences;
    }
};
} // namespace GuiThread
