// The private D-Bus of the tests: a daemon of its own, a mock service on it
// that a client reaches through the exported address, and a clean end.
#include "testsupport/privatebus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QTest>

class TestPrivateBus : public QObject {
    Q_OBJECT

private slots:
    void mockReachableOnSystemBusAndGoneAfterStop()
    {
        PrivateBus bus(PrivateBus::Kind::System);
        QVERIFY(bus.start());
        QVERIFY(bus.address().startsWith(QStringLiteral("unix:")));
        const QString name = QStringLiteral("org.example.Probe");
        QVERIFY2(bus.startMock({name, QStringLiteral("/org/example/Probe"), name}, name), qPrintable(bus.mockOutput()));

        // A client that only knows the exported variable finds the mock
        // and can call it (the mock's own interface answers).
        bus.exportAddress();
        QCOMPARE(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"), bus.address().toUtf8());
        QDBusConnection client = QDBusConnection::systemBus();
        QVERIFY(client.isConnected());
        QVERIFY(client.interface()->isServiceRegistered(name).value());
        QDBusInterface mock(name, QStringLiteral("/org/example/Probe"), QStringLiteral("org.freedesktop.DBus.Mock"),
                            client);
        QDBusReply<void> added = mock.call(QStringLiteral("AddMethod"), QString(), QStringLiteral("Ping"), QString(),
                                           QStringLiteral("s"), QStringLiteral("ret = 'pong'"));
        QVERIFY2(added.isValid(), qPrintable(added.error().message()));
        QDBusInterface probe(name, QStringLiteral("/org/example/Probe"), name, client);
        QDBusReply<QString> pong = probe.call(QStringLiteral("Ping"));
        QCOMPARE(pong.value(), QStringLiteral("pong"));

        bus.stopMocks();
        QTRY_VERIFY(!bus.hasService(name));
    }

    void sessionKindSetsTheSessionVariable()
    {
        PrivateBus bus;
        QVERIFY(bus.start());
        QCOMPARE(bus.addressVariable(), QByteArrayLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QCOMPARE(bus.processEnvironment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")), bus.address());
        // A mock that never claims its name is reported as failed, not hung.
        QVERIFY(
            !bus.startScript(QStringLiteral("-c"), {QStringLiteral("pass")}, QStringLiteral("org.example.None"), 3000));
    }
};

QTEST_GUILESS_MAIN(TestPrivateBus)
#include "tst_privatebus.moc"
