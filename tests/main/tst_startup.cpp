/*
 * Checks the argument parsing of the start and the channel through which one instance wakes
 * another, all inside the test process. The parsing tests are tables: a _data slot lists inputs
 * and results, and the slot of the same name makes a single call per row. The channel test uses
 * real endpoints in a temporary runtime folder and needs a strict order: environment first, then
 * the channels, then listening, then sending. Its environment changes stay in force for the rest
 * of the process.
 */
#include "main/singleappchannel.h"
#include "main/startup.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void findsOneShotArgument_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("index");
        // The index counts from the start of the list, with the program path at 0; -1 means not
        // found.
        QTest::newRow("none") << QStringList{QStringLiteral("prog"), QStringLiteral("-console")} << -1;
        QTest::newRow("plain") << QStringList{QStringLiteral("prog"), QStringLiteral("-disableAutorunDrive")} << 1;
        // The option may stand anywhere inside an argument, but its case must match, as the next
        // row shows.
        QTest::newRow("substring") << QStringList{QStringLiteral("prog"), QStringLiteral("-logfile"),
                                                  QStringLiteral("x-disableAutorunDriveY")}
                                   << 2;
        QTest::newRow("capitals") << QStringList{QStringLiteral("prog"), QStringLiteral("-DISABLEAUTORUNDRIVE=E:")}
                                  << -1;
        QTest::newRow("program path ignored") << QStringList{QStringLiteral("/x/-disableAutorunDrive/prog")} << -1;
        QTest::newRow("first wins") << QStringList{QStringLiteral("prog"), QStringLiteral("-disableAutorunDrive=F:"),
                                                   QStringLiteral("-disableAutorunDrive=E:")}
                                    << 1;
    }
    void findsOneShotArgument()
    {
        QFETCH(QStringList, args);
        QFETCH(int, index);
        QCOMPARE(findDisableAutorunArgument(args), index);
    }

    void driveOfArgument_data()
    {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("drive");
        QTest::newRow("drive") << "-disableAutorunDrive=E:"
                               << "E:";
        QTest::newRow("root") << "-disableAutorunDrive=E:\\"
                              << "E:\\";
        // The text is split at each "=" and the second piece counts: "-disableAutorunDrive", "E:"
        // and "x" give "E:".
        QTest::newRow("second section only") << "-disableAutorunDrive=E:=x"
                                             << "E:";
        QTest::newRow("empty value") << "-disableAutorunDrive="
                                     << "";
        QTest::newRow("alone") << "-disableAutorunDrive"
                               << "";
    }
    void driveOfArgument()
    {
        QFETCH(QString, arg);
        QFETCH(QString, drive);
        QCOMPARE(driveOfDisableAutorunArgument(arg), drive);
    }

    void channelDeliversWakeUp()
    {
        QTemporaryDir runtime;
        // Set before a channel is constructed, so that the socket path lies in the test's own
        // folder.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        SingleAppChannel first(QStringLiteral("Zaduzevov Ozirudo"));
        SingleAppChannel second(QStringLiteral("Zaduzevov Ozirudo"));
        QCOMPARE(first.serverPath(), second.serverPath());
        QVERIFY(!second.sendMessage(QStringLiteral("Wake up!"), 500)); // nobody listens yet
        QVERIFY(first.listen());
        // The spy must be connected before the sender starts, or an early message would go
        // uncounted.
        QSignalSpy got(&first, &SingleAppChannel::messageReceived);
        // The sender blocks, so let it run on another thread while this one serves.
        bool delivered = false;
        QThread* t = QThread::create([&] {
            SingleAppChannel sender(QStringLiteral("Zaduzevov Ozirudo"));
            delivered = sender.sendMessage(QStringLiteral("Wake up!"), 5000);
        });
        t->start();
        // Polling runs the event loop of this thread, which lets the listening channel accept and
        // read the message.
        QTRY_COMPARE_WITH_TIMEOUT(got.count(), 1, 10000);
        // The thread writes "delivered", so it has to end before the value is read and the thread
        // object deleted.
        t->wait();
        delete t;
        QVERIFY(delivered);
        QCOMPARE(got.at(0).at(0).toString(), QStringLiteral("Wake up!"));
        // Another display is another session.
        qputenv("DISPLAY", ":4242");
        // Constructed after DISPLAY has changed: the same name and runtime folder must now give a
        // different path.
        SingleAppChannel other(QStringLiteral("Zaduzevov Ozirudo"));
        QVERIFY(other.serverPath() != first.serverPath());
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
