// The flushes that write back small files while a copy goes on: one every
// few MiB at most, never two at once, none after one was refused, and none
// left running once the copy is over.
#include "engine/copy/earlyflush.h"

#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {
const qint64 kStep = 1000;

// A flush that counts its runs and the most that ran at once, and can be
// held until released.
class Probe {
public:
    EarlyFlush::Flush flush(bool answer = true)
    {
        return [this, answer] {
            const int now = ++m_running;
            m_most = std::max(m_most.load(), now);
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_runs;
            m_started.notify_all();
            m_release.wait(lock, [this] { return !m_held; });
            --m_running;
            return answer;
        };
    }
    void hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = false;
        }
        m_release.notify_all();
    }
    // Waits until `n` runs have started.
    bool started(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_started.wait_for(lock, std::chrono::seconds(5), [&] { return m_runs >= n; });
    }
    int runs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_runs;
    }
    int most() const { return m_most.load(); }
    int running() const { return m_running.load(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_started;
    std::condition_variable m_release;
    bool m_held = false;
    int m_runs = 0;
    std::atomic<int> m_running{0};
    std::atomic<int> m_most{0};
};

// Lets a held flush go when the test leaves early: declared after the
// EarlyFlush, it ends first, so that the EarlyFlush's end does not wait for
// good.
struct ReleaseOnExit {
    Probe& probe;
    ~ReleaseOnExit() { probe.release(); }
};
} // namespace

class TestEarlyFlush : public QObject {
    Q_OBJECT
private slots:
    void runsOnceAStepIsWritten();
    void neverTwiceAtOnce();
    void refusedFlushIsNotRunAgain();
    void endWaitsForTheFlushUnderWay();
};

void TestEarlyFlush::runsOnceAStepIsWritten()
{
    Probe probe;
    EarlyFlush early(probe.flush(), kStep);
    early.wrote(kStep - 1);
    early.finish();
    QCOMPARE(probe.runs(), 0);
    early.wrote(1);
    QVERIFY(probe.started(1));
    early.finish();
    // The count starts again from the flush's start.
    early.wrote(kStep / 2);
    early.finish();
    QCOMPARE(probe.runs(), 1);
    early.wrote(kStep / 2);
    QVERIFY(probe.started(2));
    early.finish();
    QCOMPARE(probe.runs(), 2);
}

void TestEarlyFlush::neverTwiceAtOnce()
{
    Probe probe;
    EarlyFlush early(probe.flush(), kStep);
    ReleaseOnExit guard{probe};
    probe.hold();
    early.wrote(kStep);
    QVERIFY(probe.started(1));
    // Steps written while a flush runs start none (and do not wait for it).
    for (int i = 0; i < 5; ++i)
        early.wrote(kStep);
    QCOMPARE(probe.runs(), 1);
    QCOMPARE(probe.running(), 1);
    probe.release();
    early.finish();
    // What was written meanwhile is flushed by the next start.
    early.wrote(1);
    QVERIFY(probe.started(2));
    early.finish();
    QCOMPARE(probe.runs(), 2);
    QCOMPARE(probe.most(), 1);
}

void TestEarlyFlush::refusedFlushIsNotRunAgain()
{
    Probe probe;
    EarlyFlush early(probe.flush(false), kStep);
    early.wrote(kStep);
    QVERIFY(probe.started(1));
    early.finish();
    for (int i = 0; i < 3; ++i) {
        early.wrote(kStep);
        early.finish();
    }
    QCOMPARE(probe.runs(), 1);
    // No flush at all where the system has none to run ahead.
    EarlyFlush none(EarlyFlush::Flush(), kStep);
    none.wrote(10 * kStep);
    none.finish();
}

void TestEarlyFlush::endWaitsForTheFlushUnderWay()
{
    Probe probe;
    std::thread releaser;
    {
        EarlyFlush early(probe.flush(), kStep);
        probe.hold();
        early.wrote(kStep);
        if (!probe.started(1)) {
            probe.release();
            QFAIL("the flush did not start");
        }
        // Let go well after the EarlyFlush has begun to end.
        releaser = std::thread([&probe] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            probe.release();
        });
    }
    const int stillRunning = probe.running();
    releaser.join();
    QCOMPARE(stillRunning, 0);
    QCOMPARE(probe.runs(), 1);
}

QTEST_GUILESS_MAIN(TestEarlyFlush)
#include "tst_earlyflush.moc"
