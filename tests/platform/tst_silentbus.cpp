// The desktop notifier with a D-Bus session bus that takes the connection
// and never answers (a hung bus daemon): giving it a message does not hold
// the thread that does it; the message is answered as not shown (the tray's
// balloon shows it), and once the bus goes away a later one is answered too.
#include "platform/notifier.h"
#include "testsupport/guigap.h"
#include "testsupport/silentbus.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A connection or a call made on the asking thread would hold it until the
// bus library gives up on the silent bus (25 s); the thread's longest gap
// stays far below that however busy the machine (about 10 ms when idle).
const qint64 kMaxHoldMs = 5000;
const int kAnswerWaitMs = 5000;
} // namespace

class TestSilentBus : public QObject {
    Q_OBJECT

private slots:
    void silentSessionBusHoldsNoMessage()
    {
        QTemporaryDir dir;
        testsupport::SilentBus bus;
        QVERIFY(bus.listen(dir.path() + QStringLiteral("/session")));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address());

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
        QVERIFY(bus.wasAsked());
        qInfo("silent session bus: longest GUI gap %lld ms", static_cast<long long>(meter.longestGapMs()));
        QVERIFY2(meter.longestGapMs() < kMaxHoldMs, qPrintable(QString::number(meter.longestGapMs())));

        // The bus goes away: a later message is answered as not shown.
        bus.close();
        answered.clear();
        QTest::qWait(200);
        notifier->notify(message);
        QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty(), kAnswerWaitMs);
        QCOMPARE(answered.first().at(1).toUInt(), 0u);
    }
};

QTEST_GUILESS_MAIN(TestSilentBus)
#include "tst_silentbus.moc"
