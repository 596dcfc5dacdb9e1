// The desktop notifier with a session bus that takes the connection and
// never answers (a hung bus daemon): making the notifier and giving it a
// message does not hold the thread that does it, the message is answered
// as not shown (the tray's balloon shows it), and once the bus goes away
// the connection attempt ends.
#include "platform/notifier.h"
#include "testsupport/guigap.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const qint64 kMaxGapMs = 100;
const int kAnswerWaitMs = 5000;
} // namespace

class TestNotifierBus : public QObject {
    Q_OBJECT

private slots:
    void silentBusHoldsNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString socket = dir.path() + QStringLiteral("/bus");
        QLocalServer server;
        QVERIFY(server.listen(socket));
        QList<QLocalSocket*> held; // accepted, never answered
        connect(&server, &QLocalServer::newConnection, this, [&server, &held] {
            while (QLocalSocket* c = server.nextPendingConnection())
                held.append(c);
        });
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + socket.toUtf8());

        GuiGapMeter meter;
        meter.start();
        std::unique_ptr<Notifier> notifier = Notifier::create();
        QVERIFY(notifier->mayBeAvailable());
        QSignalSpy answered(notifier.get(), &Notifier::answered);
        Notifier::Message message;
        message.summary = QStringLiteral("Zaduzevov Ozirudo");
        message.body = QStringLiteral("a message while the bus hangs");
        const quint64 ticket = notifier->notify(message);
        QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty(), kAnswerWaitMs);
        meter.stop();
        QCOMPARE(answered.first().at(0).toULongLong(), ticket);
        QCOMPARE(answered.first().at(1).toUInt(), 0u); // not shown by a service
        QCOMPARE(answered.first().at(2).toBool(), false);
        QVERIFY(!held.isEmpty()); // the bus was really asked
        qInfo("silent session bus: longest GUI gap %lld ms", static_cast<long long>(meter.longestGapMs()));
        QVERIFY2(meter.longestGapMs() < kMaxGapMs, qPrintable(QString::number(meter.longestGapMs())));

        // The bus goes away: the attempt fails, and a later message is
        // answered at once as not shown.
        qDeleteAll(held);
        server.close();
        answered.clear();
        QTest::qWait(200);
        notifier->notify(message);
        QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty(), kAnswerWaitMs);
        QCOMPARE(answered.first().at(1).toUInt(), 0u);
    }
};

QTEST_GUILESS_MAIN(TestNotifierBus)
#include "tst_notifierbus.moc"
