// The sources asked to be read ahead of the copy: each file once, in copy
// order, never more than the window beyond the copy, and nothing more once
// the copy is over.
#include "engine/copy/sourceprefetch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QStringList>
#include <QtTest>
#include <atomic>
#include <mutex>

namespace {
const int kAhead = 8;

// Records the sources asked for and whether one was beyond the window of
// the place the copy had reached.
class Recorder {
public:
    SourcePrefetch::Hint hint()
    {
        return [this](const QString& path, qint64 length) {
            const int place = path.mid(1).toInt();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_asked.append(path);
            m_lengths.append(length);
            if (place > m_reached.load() + kAhead)
                m_beyond = true;
        };
    }
    void reach(SourcePrefetch& prefetch, int place)
    {
        m_reached.store(place);
        prefetch.reached(place);
    }
    // Waits up to 5 s until `n` sources were asked for.
    bool asked(int n)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            if (count() >= n)
                return true;
            QThread::msleep(2);
        }
        return false;
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asked.size();
    }
    QStringList paths()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asked;
    }
    QList<qint64> lengths()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lengths;
    }
    bool beyond()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_beyond;
    }

private:
    std::mutex m_mutex;
    QStringList m_asked;
    QList<qint64> m_lengths;
    bool m_beyond = false;
    std::atomic<int> m_reached{0};
};

// The threads of this process.
int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Files "f0".."f<n-1>" of 100 + place bytes; every fifth a folder.
QVector<SourcePrefetch::Source> sources(int n, QStringList* files)
{
    QVector<SourcePrefetch::Source> list;
    for (int i = 0; i < n; ++i) {
        const QString path = QStringLiteral("f%1").arg(i);
        const bool folder = i % 5 == 4;
        list.append({path, folder ? 0 : 100 + i});
        if (!folder)
            files->append(path);
    }
    return list;
}
} // namespace

class TestSourcePrefetch : public QObject {
    Q_OBJECT
private slots:
    void asksForEachFileInOrderWithinTheWindow();
    void endsWhileWaiting();
};

void TestSourcePrefetch::asksForEachFileInOrderWithinTheWindow()
{
    Recorder recorder;
    QStringList files;
    const QVector<SourcePrefetch::Source> list = sources(200, &files);
    SourcePrefetch prefetch(list, kAhead, recorder.hint());
    // Before the copy moves, the files of its window only (f4 is a folder).
    QVERIFY(recorder.asked(8));
    QThread::msleep(20);
    QCOMPARE(recorder.count(), 8);
    for (int place = 0; place < list.size(); ++place) {
        recorder.reach(prefetch, place);
        if (place % 10 == 0)
            QThread::msleep(1);
    }
    QVERIFY(recorder.asked(files.size()));
    QCOMPARE(recorder.paths(), files);
    QCOMPARE(recorder.lengths().first(), qint64(100));
    QCOMPARE(recorder.lengths().last(), qint64(100 + 198));
    QVERIFY(!recorder.beyond());
}

void TestSourcePrefetch::endsWhileWaiting()
{
    Recorder recorder;
    QStringList files;
    {
        SourcePrefetch prefetch(sources(100, &files), kAhead, recorder.hint());
        QVERIFY(recorder.asked(8));
        recorder.reach(prefetch, 20);
        QVERIFY(recorder.asked(24));
    }
    // Gone: nothing more is asked for, and the end did not wait for the rest.
    const int asked = recorder.count();
    QThread::msleep(20);
    QCOMPARE(recorder.count(), asked);
    QVERIFY(asked < files.size());
    // Nothing to ask for: no thread at all.
    const int threads = threadCount();
    SourcePrefetch none(QVector<SourcePrefetch::Source>(), kAhead, recorder.hint());
    none.reached(3);
    QCOMPARE(threadCount(), threads);
}

QTEST_GUILESS_MAIN(TestSourcePrefetch)
#include "tst_sourceprefetch.moc"
