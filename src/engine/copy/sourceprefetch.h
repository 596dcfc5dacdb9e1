#pragma once
// Asks the system to read the sources a little ahead of the copy into
// memory, on a thread of its own: their reading from the disk overlaps with
// the copying of the files before them, and the copy's own thread spends
// nothing on the asking (a few system calls a file).
#include <QString>
#include <QVector>
#include <QtGlobal>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class SourcePrefetch {
public:
    // A source and how much of it to ask for (0: nothing, a folder).
    struct Source {
        QString path;
        qint64 length;
    };
    using Hint = std::function<void(const QString& path, qint64 length)>;

    // Asks `hint` for each of `sources`, in their order, at most `ahead`
    // places beyond the one being copied.
    SourcePrefetch(QVector<Source> sources, int ahead, Hint hint);
    // Stops at the next source and waits for the thread.
    ~SourcePrefetch();
    SourcePrefetch(const SourcePrefetch&) = delete;
    SourcePrefetch& operator=(const SourcePrefetch&) = delete;

    // The copy has reached place `place` of the sources.
    void reached(int place);

private:
    void run();

    const QVector<Source> m_sources;
    const int m_ahead;
    const Hint m_hint;
    std::atomic<int> m_reached{0};
    // Set while the thread waits: the place whose reaching wakes it (half
    // the window used), so that it is woken once every few files.
    std::atomic<int> m_wakeAt{-1};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};
