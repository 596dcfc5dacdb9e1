// The check of the rule that blocking work stays off the GUI thread: while a
// test watches, an entry point passed on the application's thread is
// recorded by name, one passed on another thread only counted.
#include "frame/guithreadguard.h"

#include <QtTest>
#include <thread>

class TestGuiThreadGuard : public QObject {
    Q_OBJECT
private slots:
    void recordsOnlyTheGuiThread()
    {
        const GuiThread::Watch watch;
        QCOMPARE(watch.calls(), 0);
        std::thread worker([] { GuiThread::assertNotOn("on a worker"); });
        worker.join();
        QCOMPARE(watch.calls(), 1);
        QVERIFY(watch.offences().isEmpty());

        QTest::ignoreMessage(QtWarningMsg, "blocking work on the GUI thread: hashing here");
        GuiThread::assertNotOn("hashing here");
        QCOMPARE(watch.calls(), 2);
        QCOMPARE(watch.calls("hashing here"), 1);
        QCOMPARE(watch.offences(), QStringList{QStringLiteral("hashing here")});
    }
};

QTEST_GUILESS_MAIN(TestGuiThreadGuard)
#include "tst_guithreadguard.moc"
