#pragma once
// Flushes of the drive's file system run on a thread of their own while a
// batch of small files is copied: each writes back what the copy has written
// so far, so that the job's final flush, which the written state waits for,
// finds little left. Their outcome is not looked at: the final flush reports
// every write-back failure of the job, also one that such a flush met.
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <thread>

class EarlyFlush {
public:
    using Flush = std::function<bool()>;
    // Flushes the file system of `root` where the system can do so ahead
    // (Durability::fileSystemFlushesAhead); does nothing elsewhere.
    explicit EarlyFlush(const QString& root);
    // `flush` is run every `step` bytes at most, never twice at once; a
    // flush that returns false is not run again.
    EarlyFlush(Flush flush, qint64 step);
    // Waits for the flush under way.
    ~EarlyFlush();
    EarlyFlush(const EarlyFlush&) = delete;
    EarlyFlush& operator=(const EarlyFlush&) = delete;

    // Tells that `bytes` more were written; starts a flush when `step` bytes
    // were written since the last one started and none is under way.
    void wrote(qint64 bytes);
    // Waits for the flush under way, if any.
    void finish();

private:
    Flush m_flush;
    qint64 m_step;
    qint64 m_since = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_refused{false};
    std::thread m_thread;
};
