// The drive's volumes are listed off the GUI thread. With a volume whose
// free space query stalls (the simulated bus holds each one), the GUI
// thread's longest gap stays under 100 ms while two engines start and one
// finds the drive, while a text is copied to it, while the drive goes to the
// other computer and while the text is pasted there; and the drive is found
// each time.
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "testsupport/copywait.h"
#include "testsupport/enginesession.h"
#include "testsupport/guigap.h"
#include "testsupport/tempenv.h"

#include <QtTest>

using VCF = VirtualClipboardFile;
using namespace testsupport;

namespace {
const int kWaitMs = 15000;
const qint64 kMaxGapMs = 100;
const char kStallMs[] = "400";
} // namespace

class TestDriveListGap : public QObject {
    Q_OBJECT
public:
    static void initMain()
    {
        isolateEngineFromMachine();
        qputenv("ZO_USB_SIM_SPACE_DELAY_MS", kStallMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_env.isValid());
        m_env.useConfigDir();
        CQTConfigMgr::instance().init();
        resetEnginePrefs();
    }

    void stalledVolumeHoldsNoGuiWork()
    {
        Session a;
        Session b;
        GuiGapMeter meter;
        meter.start();
        QVERIFY(a.startWithDrive(kWaitMs));
        b.start();
        QTRY_VERIFY_WITH_TIMEOUT(b.engine->usbWatcher()->isAttached(), kWaitMs);
        meter.stop();
        report("start, drive found", meter.longestGapMs());

        setClipboardText(QStringLiteral("over a stalled volume"));
        a.status->clear();
        meter.start();
        QVERIFY(push(a.engine.get(), clipboard()));
        QTRY_VERIFY_WITH_TIMEOUT(a.sawStatus(VCF::MEDIA_USB_WRITTEN), kWaitMs);
        meter.stop();
        report("copy of a text", meter.longestGapMs());

        // The drive goes from one computer to the other.
        meter.start();
        QVERIFY(QDir().rename(a.drivePath(), b.drivePath()));
        QTRY_VERIFY_WITH_TIMEOUT(!a.engine->isUsbPresent(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(b.sawStatus(VCF::MEDIA_USB_NEW_DATA), kWaitMs);
        meter.stop();
        report("drive moved", meter.longestGapMs());

        // Both engines share one process's settings: the other computer has
        // not seen the package yet.
        writePref(prefs().lastUsbDataGuid, QStringLiteral("0000"));
        setClipboardText(QStringLiteral("something else"));
        meter.start();
        b.engine->pullData(clipboard());
        QTRY_COMPARE_WITH_TIMEOUT(b.engine->pastesPending(), 0, kWaitMs);
        meter.stop();
        QCOMPARE(clipboard()->text(), QStringLiteral("over a stalled volume"));
        report("paste of the text", meter.longestGapMs());
    }

private:
    static void report(const char* what, qint64 gapMs)
    {
        qInfo("%s: longest GUI gap %lld ms", what, static_cast<long long>(gapMs));
        QVERIFY2(gapMs < kMaxGapMs, qPrintable(QStringLiteral("%1: %2 ms").arg(QLatin1String(what)).arg(gapMs)));
    }

    TempEnv m_env;
};

QTEST_MAIN(TestDriveListGap)
#include "tst_drivelistgap.moc"
