#pragma once
#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

// The handshake by which the writer pauses the read worker: the writer waits
// for the worker to signal; a writer that gives up withdraws the request
// under the same lock, so that a worker reaching it later does not pause.
// Shared by std::shared_ptr, it stays valid until both sides are done.
class PauseEvent {
public:
    // Worker side: signals the writer. False when the writer has already
    // withdrawn the request (the worker must then not pause).
    bool signal()
    {
        QMutexLocker lock(&m_mutex);
        if (m_withdrawn)
            return false;
        m_signalled = true;
        m_cond.wakeAll();
        return true;
    }

    // Writer side: waits at most `timeoutMs` for the signal. When it did not
    // come, withdraws the request and returns false.
    bool waitOrWithdraw(int timeoutMs)
    {
        QMutexLocker lock(&m_mutex);
        QDeadlineTimer deadline(timeoutMs);
        while (!m_signalled) {
            if (!m_cond.wait(&m_mutex, deadline))
                break;
        }
        if (!m_signalled)
            m_withdrawn = true;
        return m_signalled;
    }

private:
    QMutex m_mutex;
    QWaitCondition m_cond;
    bool m_signalled = false;
    bool m_withdrawn = false;
};
