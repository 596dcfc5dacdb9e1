// The disk service with a D-Bus system bus that takes the connection and
// never answers (a hung bus daemon): asking for a mount or an unmount does
// not hold the thread that asks; both are answered, as no service, once the
// bus library gives up on the bus, and a request made after the bus went
// away is answered as well. A process of its own: the bus connections are
// made by one thread per process, which a hung session bus would hold.
#include "platform/volumemounter.h"
#include "testsupport/guigap.h"
#include "testsupport/silentbus.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// A connection or a call made on the asking thread would hold it until the
// bus library gives up on the silent bus (25 s); the thread's longest gap
// stays far below that however busy the machine (about 10 ms when idle).
const qint64 kMaxHoldMs = 5000;
const int kAskedWaitMs = 5000;
// The bus library gives up on a bus that never answers after 25 s.
const int kGiveUpWaitMs = 60000;

void checkNoService(const VolumeMounter::Result& r)
{
    QCOMPARE(int(r.outcome), int(VolumeMounter::Outcome::NoService));
    QVERIFY2(r.message.contains(QStringLiteral("system D-Bus cannot be reached")), qPrintable(r.message));
}
} // namespace

class TestSilentSystemBus : public QObject {
    Q_OBJECT

private slots:
    void silentSystemBusHoldsNoMount()
    {
        QTemporaryDir dir;
        testsupport::SilentBus bus;
        QVERIFY(bus.listen(dir.path() + QStringLiteral("/system")));
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address());

        GuiGapMeter meter;
        meter.start();
        std::unique_ptr<VolumeMounter> mounter = VolumeMounter::create();
        QList<VolumeMounter::Result> results;
        const auto keep = [&results](const VolumeMounter::Result& r) { results.append(r); };
        mounter->mount(QStringLiteral("/dev/sdz1"), this, keep);
        mounter->unmount(QStringLiteral("/dev/sdz1"), this, keep);
        QVERIFY(results.isEmpty()); // never answered before the call returns
        QTRY_VERIFY_WITH_TIMEOUT(bus.wasAsked(), kAskedWaitMs);
        // The bus stays silent: both requests are told, not left hanging.
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, kGiveUpWaitMs);
        meter.stop();
        for (const VolumeMounter::Result& r : qAsConst(results))
            checkNoService(r);
        qInfo("silent system bus: longest GUI gap %lld ms", static_cast<long long>(meter.longestGapMs()));
        QVERIFY2(meter.longestGapMs() < kMaxHoldMs, qPrintable(QString::number(meter.longestGapMs())));

        // The bus goes away: a later request is answered too.
        bus.close();
        results.clear();
        meter.start();
        mounter->unmount(QStringLiteral("/dev/sdz1"), this, keep);
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, kAskedWaitMs);
        meter.stop();
        checkNoService(results.first());
        QVERIFY2(meter.longestGapMs() < kMaxHoldMs, qPrintable(QString::number(meter.longestGapMs())));
    }
};

QTEST_GUILESS_MAIN(TestSilentSystemBus)
#include "tst_silentsystembus.moc"
