// The desktop notifier and the disk service with a D-Bus bus that takes the
// connection and never answers (a hung bus daemon): giving them a message or
// a mount does not hold the thread that does it; the message is answered as
// not shown (the tray's balloon shows it), and once the bus goes away the
// connection attempts end and every request is answered.
#include "platform/notifier.h"
#include "platform/volumemounter.h"
#include "testsupport/guigap.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const qint64 kMaxGapMs = 100;
const int kAnswerWaitMs = 5000;

// A bus socket that accepts every connection and never says a word.
class SilentBus : public QObject {
public:
    bool listen(const QString& path)
    {
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* c = m_server.nextPendingConnection())
                m_held.append(c);
        });
        return m_server.listen(path);
    }
    QByteArray address() const { return QByteArray("unix:path=") + m_server.fullServerName().toUtf8(); }
    bool wasAsked() const { return !m_held.isEmpty(); }
    // The bus goes away: the clients' connection attempts fail.
    void close()
    {
        qDeleteAll(m_held);
        m_held.clear();
        m_server.close();
    }

private:
    QLocalServer m_server;
    QList<QLocalSocket*> m_held;
};
} // namespace

class TestSilentBus : public QObject {
    Q_OBJECT

private slots:
    void silentSessionBusHoldsNoMessage()
    {
        QTemporaryDir dir;
        SilentBus bus;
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
        QVERIFY2(meter.longestGapMs() < kMaxGapMs, qPrintable(QString::number(meter.longestGapMs())));

        // The bus goes away: a later message is answered as not shown.
        bus.close();
        answered.clear();
        QTest::qWait(200);
        notifier->notify(message);
        QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty(), kAnswerWaitMs);
        QCOMPARE(answered.first().at(1).toUInt(), 0u);
    }

    void silentSystemBusHoldsNoMount()
    {
        QTemporaryDir dir;
        SilentBus bus;
        QVERIFY(bus.listen(dir.path() + QStringLiteral("/system")));
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address());

        GuiGapMeter meter;
        meter.start();
        std::unique_ptr<VolumeMounter> mounter = VolumeMounter::create();
        QList<VolumeMounter::Result> results;
        const auto keep = [&results](const VolumeMounter::Result& r) { results.append(r); };
        mounter->mount(QStringLiteral("/dev/sdz1"), this, keep);
        mounter->unmount(QStringLiteral("/dev/sdz1"), this, keep);
        QTRY_VERIFY_WITH_TIMEOUT(bus.wasAsked(), kAnswerWaitMs);
        QTest::qWait(500);
        meter.stop();
        QVERIFY(results.isEmpty()); // waiting for the bus, not for the caller
        qInfo("silent system bus: longest GUI gap %lld ms", static_cast<long long>(meter.longestGapMs()));
        QVERIFY2(meter.longestGapMs() < kMaxGapMs, qPrintable(QString::number(meter.longestGapMs())));

        // The bus goes away: both requests are answered, no service.
        bus.close();
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, kAnswerWaitMs);
        for (const VolumeMounter::Result& r : qAsConst(results))
            QCOMPARE(int(r.outcome), int(VolumeMounter::Outcome::NoService));
    }
};

QTEST_GUILESS_MAIN(TestSilentBus)
#include "tst_silentbus.moc"
