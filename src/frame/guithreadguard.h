#pragma once
// The rule that blocking work (hashing files, reading and writing the serial
// port, listing and probing ports, the checks of a paste) never runs on the
// GUI thread, checked by thread rather than by time: each blocking entry
// point calls GuiThread::assertNotOn(). The check is off unless a test
// watches (GuiThread::Watch); a call on the application's thread is then
// recorded and warned about, and the test fails on the record, however busy
// the machine. Off, a call costs one atomic load.
#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <atomic>

namespace GuiThread {
namespace detail {
inline std::atomic<int> watches{0};
inline QMutex mutex;
inline QHash<QString, int> calls; // by entry point
inline QStringList offences;
} // namespace detail

// Records `what` when called on the application's thread while a Watch
// exists.
inline void assertNotOn(const char* what)
{
    if (detail::watches.load(std::memory_order_relaxed) == 0)
        return;
    const QString name = QString::fromLatin1(what);
    const QCoreApplication* app = QCoreApplication::instance();
    const bool onGui = app && QThread::currentThread() == app->thread();
    if (onGui)
        qWarning("blocking work on the GUI thread: %s", what);
    QMutexLocker lock(&detail::mutex);
    ++detail::calls[name];
    if (onGui)
        detail::offences.append(name);
}

// Switches the check on for its lifetime (for tests): offences() lists what
// ran on the GUI thread since it was made, calls() counts the entry points
// passed on any thread, all or those named `what` (a scenario that passed
// none proves nothing).
class Watch {
public:
    Watch()
    {
        QMutexLocker lock(&detail::mutex);
        detail::offences.clear();
        detail::calls.clear();
        detail::watches.fetch_add(1);
    }
    ~Watch() { detail::watches.fetch_sub(1); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    int calls(const char* what = nullptr) const
    {
        QMutexLocker lock(&detail::mutex);
        if (what)
            return detail::calls.value(QString::fromLatin1(what));
        int all = 0;
        for (const int n : qAsConst(detail::calls))
            all += n;
        return all;
    }
    QStringList offences() const
    {
        QMutexLocker lock(&detail::mutex);
        return detail::offences;
    }
};
} // namespace GuiThread
