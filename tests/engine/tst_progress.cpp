// The progress of a long copy: the texts worked out from the figures, and
// when they are shown (not for a short copy, not more than twice a second,
// gone once the copy ends or another starts).
#include "engine/copy/progresstext.h"
#include "engine/copy/transferprogress.h"

#include <QSignalSpy>
#include <QtTest>

// Checks the size and progress texts with tables of figures, and the timing of TransferProgress
// against a real clock. Qt Test runs each table slot once per row that its _data slot added; the
// rows for texts() already hold the finished string, so that slot only compares. The timing slots
// call begin(), then update(), and watch the changed signal while waits keep the event loop
// running. They therefore take real seconds and depend on the constants of TransferProgress.
class TestProgress : public QObject {
    Q_OBJECT
private slots:
    void sizes_data();
    void sizes();
    void texts_data();
    void texts();
    void shownAfterASecondAndClearedAtTheEnd();
    void aNewTransferClearsTheOldOne();
};

void TestProgress::sizes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("shown");
    const qint64 k = 1024;
    QTest::newRow("nothing") << qint64(0) << QStringLiteral("0 B");
    QTest::newRow("bytes") << qint64(999) << QStringLiteral("999 B");
    // 1000 / 1024 is 0.98, so the unit changes before 1024 is reached and the value rounds to 1.0.
    QTest::newRow("1000 bytes: never four digits") << qint64(1000) << QStringLiteral("1.0 KB");
    QTest::newRow("1 KiB") << k << QStringLiteral("1.0 KB");
    QTest::newRow("9.94 KiB keeps its decimal") << qint64(9.94 * k) << QStringLiteral("9.9 KB");
    // With one decimal this would read 10.0; the decimal is dropped according to the rounded
    // value, not the raw one.
    QTest::newRow("9.96 KiB rounds to a whole 10") << qint64(9.96 * k) << QStringLiteral("10 KB");
    QTest::newRow("340 MiB") << 340 * k * k << QStringLiteral("340 MB");
    // 999.6 would round to 1000 KB, four digits, so it is divided once more: 999.6 / 1024 is 0.98,
    // shown as 1.0 MB.
    QTest::newRow("999.6 KiB goes up a unit") << qint64(999.6 * k) << QStringLiteral("1.0 MB");
    QTest::newRow("1 GiB") << k * k * k << QStringLiteral("1.0 GB");
    QTest::newRow("1 GiB less a byte") << k * k * k - 1 << QStringLiteral("1.0 GB");
    QTest::newRow("4 GiB less a byte (FAT's largest file)") << (qint64(4) << 30) - 1 << QStringLiteral("4.0 GB");
    // TB is the last unit, so here alone four digits are allowed: 5 * 1024 = 5120.
    QTest::newRow("5 PiB stays in TB") << (qint64(5) << 50) << QStringLiteral("5120 TB");
    QTest::newRow("negative counts as nothing") << qint64(-5) << QStringLiteral("0 B");
}

void TestProgress::sizes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, shown);
    QCOMPARE(ProgressText::size(bytes), shown);
}

void TestProgress::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const qint64 mib = qint64(1) << 20;
    // The time left is elapsed * remaining / done: 6100 ms * 684 / 340 is about 12.3 s, rounded up
    // to 13. The percentage is cut, not rounded.
    QTest::newRow("the example") << ProgressText::drive(340 * mib, 1024 * mib, 6100)
                                 << QStringLiteral("Copying to the drive: 340 MB of 1.0 GB (33 %), about 13 s left");
    QTest::newRow("too early for an estimate") << ProgressText::drive(900 * mib, 1024 * mib, 1999)
                                               << QStringLiteral("Copying to the drive: 900 MB of 1.0 GB (87 %)");
    // A minute has passed, but 40 of 1024 is only 3.9 %, so elapsed time alone does not bring an
    // estimate.
    QTest::newRow("too little done for an estimate") << ProgressText::drive(40 * mib, 1024 * mib, 60000)
                                                     << QStringLiteral("Copying to the drive: 40 MB of 1.0 GB (3 %)");
    QTest::newRow("all done: no estimate, 100 %") << ProgressText::drive(1024 * mib, 1024 * mib, 9000)
                                                  << QStringLiteral("Copying to the drive: 1.0 GB of 1.0 GB (100 %)");
    // The size rounds up to the full 1.0 GB while the percentage is cut down, so only a finished
    // copy reads 100 %.
    QTest::newRow("a byte short is not 100 %") << ProgressText::drive(1024 * mib - 1, 1024 * mib, 1000)
                                               << QStringLiteral("Copying to the drive: 1.0 GB of 1.0 GB (99 %)");
    // 20 s for a tenth leaves 9 * 20 = 180 s, given as 3 min; the next row's 90 s stays in
    // seconds.
    QTest::newRow("minutes") << ProgressText::drive(10 * mib, 100 * mib, 20000)
                             << QStringLiteral("Copying to the drive: 10 MB of 100 MB (10 %), about 3 min left");
    QTest::newRow("90 s is still seconds")
        << ProgressText::drive(10 * mib, 100 * mib, 10000)
        << QStringLiteral("Copying to the drive: 10 MB of 100 MB (10 %), about 90 s left");
    // 4000 ms * 1 / 999 is about 4 ms, which rounds up to 1 s rather than showing 0 s.
    QTest::newRow("a part of a second left counts as one")
        << ProgressText::drive(999 * mib, 1000 * mib, 4000)
        << QStringLiteral("Copying to the drive: 999 MB of 1.0 GB (99 %), about 1 s left");
    // A zero total must not be divided by; it gives 0 %.
    QTest::newRow("an empty total") << ProgressText::drive(0, 0, 5000)
                                    << QStringLiteral("Copying to the drive: 0 B of 0 B (0 %)");
    QTest::newRow("serial write") << ProgressText::serialWrite(120, 400, 2400)
                                  << QStringLiteral("Copying to the device: chunk 120 of 400 (30 %), about 6 s left");
    // 30 % is done, but 1.2 s is too early for an estimate, as in the drive row at 1999 ms.
    QTest::newRow("serial read") << ProgressText::serialRead(12, 40, 1200)
                                 << QStringLiteral("Reading from the device: chunk 12 of 40 (30 %)");
}

void TestProgress::texts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

void TestProgress::shownAfterASecondAndClearedAtTheEnd()
{
    TransferProgress progress;
    QSignalSpy changed(&progress, &TransferProgress::changed);
    QElapsedTimer clock;
    // Started before begin(), so the times measured here are never shorter than those since the
    // transfer began.
    clock.start();
    progress.begin(TransferProgress::Kind::Drive);
    QList<qint64> shownAt;
    connect(&progress, &TransferProgress::changed, this, [&] { shownAt << clock.elapsed(); });
    // Figures arrive every 50 ms for 2.2 s.
    for (qint64 done = 1; clock.elapsed() < 2200; ++done) {
        progress.update(done, 1000);
        QTest::qWait(50);
    }
    // A failed check leaves the slot, so first() and last() on the spy below never meet an empty
    // list.
    QVERIFY2(changed.count() >= 2, qPrintable(QString::number(changed.count())));
    QVERIFY2(shownAt.first() >= TransferProgress::kShowAfterMs, qPrintable(QString::number(shownAt.first())));
    // The 20 ms allowance covers jitter in when the signals arrive.
    for (int i = 1; i < shownAt.size(); ++i)
        QVERIFY2(shownAt.at(i) - shownAt.at(i - 1) >= TransferProgress::kIntervalMs - 20,
                 qPrintable(QString::number(shownAt.at(i) - shownAt.at(i - 1))));
    // Each text shows the figures of its moment: they move forward.
    QVERIFY(changed.first().at(0).toString() != changed.last().at(0).toString());
    QCOMPARE(progress.text(), changed.last().at(0).toString());

    progress.end();
    QCOMPARE(changed.last().at(0).toString(), QString());
    // A late report of the ended transfer shows nothing.
    const int count = changed.count();
    progress.update(999, 1000);
    // Waits longer than one interval, so that a text held back for later would be caught too.
    QTest::qWait(TransferProgress::kIntervalMs + 100);
    QCOMPARE(changed.count(), count);
}

void TestProgress::aNewTransferClearsTheOldOne()
{
    TransferProgress progress;
    QSignalSpy changed(&progress, &TransferProgress::changed);
    progress.begin(TransferProgress::Kind::SerialRead);
    // A transfer that reports once and then waits shows that figure when
    // its first second is over.
    progress.update(3, 40);
    QTRY_COMPARE_WITH_TIMEOUT(progress.text(), QStringLiteral("Reading from the device: chunk 3 of 40 (7 %)"), 3000);
    // No end() comes first: begin() itself must clear the shown text and signal it at once, as no
    // event loop runs before the checks.
    progress.begin(TransferProgress::Kind::SerialWrite);
    QCOMPARE(progress.text(), QString());
    QCOMPARE(changed.last().at(0).toString(), QString());
    // The new one starts its own first second.
    progress.update(1, 4);
    // The old transfer was already past its first second; had its clock carried on, 1 of 4 could
    // show within this wait.
    QTest::qWait(300);
    QCOMPARE(progress.text(), QString());
}

QTEST_GUILESS_MAIN(TestProgress)
#include "tst_progress.moc"
