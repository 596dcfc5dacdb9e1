#pragma once
// What the engine's end shares with the copy thread and the copy jobs: once
// it is closing, every job is told to stop at once (also one whose thread
// is busy), no new copy starts, and every wait ends by one deadline, so that
// a source that stalls cannot hold the program's end.
#include <QDeadlineTimer>
#include <QList>
#include <atomic>
#include <memory>
#include <mutex>

struct CopyShutdown {
    std::atomic<bool> closing{false};

    // A job's abort flag: set at once when the end has begun.
    void addJob(const std::shared_ptr<std::atomic<bool>>& flag)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = m_flags.size() - 1; i >= 0; --i) {
            if (m_flags.at(i).expired())
                m_flags.removeAt(i);
        }
        if (closing.load())
            flag->store(true);
        m_flags.append(flag);
    }

    // Stops every job; waits end `waitMs` from now.
    void begin(int waitMs)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_deadline = QDeadlineTimer(waitMs);
        closing.store(true);
        for (const std::weak_ptr<std::atomic<bool>>& weak : qAsConst(m_flags)) {
            if (const auto flag = weak.lock())
                flag->store(true);
        }
    }

    // Time left for waits: forever until the end has begun.
    QDeadlineTimer deadline()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return closing.load() ? m_deadline : QDeadlineTimer(QDeadlineTimer::Forever);
    }

private:
    // A standard mutex: race checkers see its ordering (they do not see
    // inside the uninstrumented Qt library).
    std::mutex m_mutex;
    QList<std::weak_ptr<std::atomic<bool>>> m_flags;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
};
