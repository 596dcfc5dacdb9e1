// The drive's volumes are listed off the GUI thread. With a volume whose
// free space query stalls (the simulated bus holds each one), no list is
// made on the GUI thread while two engines start and one finds the drive,
// while a text is copied to it, while the drive goes to the other computer
// and while the text is pasted there; and the drive is found each time (the
// figures of the GUI thread's gaps: bench/bench_guigap).
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "frame/guithreadguard.h"
#include "testsupport/copywait.h"
#include "testsupport/enginesession.h"
#include "testsupport/tempenv.h"

#include <QtTest>

using VCF = VirtualClipboardFile;
using namespace testsupport;

namespace {
const int kWaitMs = 15000;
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
        std::unique_ptr<GuiThread::Watch> watch = std::make_unique<GuiThread::Watch>();
        QVERIFY(a.startWithDrive(kWaitMs));
        b.start();
        QTRY_VERIFY_WITH_TIMEOUT(b.engine->usbWatcher()->isAttached(), kWaitMs);
        offThread("start, drive found", &watch);

        setClipboardText(QStringLiteral("over a stalled volume"));
        a.status->clear();
        QVERIFY(push(a.engine.get(), clipboard()));
        QTRY_VERIFY_WITH_TIMEOUT(a.sawStatus(VCF::MEDIA_USB_WRITTEN), kWaitMs);
        offThread("copy of a text", &watch);

        // The drive goes from one computer to the other.
        QVERIFY(QDir().rename(a.drivePath(), b.drivePath()));
        QTRY_VERIFY_WITH_TIMEOUT(!a.engine->isUsbPresent(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(b.sawStatus(VCF::MEDIA_USB_NEW_DATA), kWaitMs);
        offThread("drive moved", &watch);

        // Both engines share one process's settings: the other computer has
        // not seen the package yet.
        writePref(prefs().lastUsbDataGuid, QStringLiteral("0000"));
        setClipboardText(QStringLiteral("something else"));
        b.engine->pullData(clipboard());
        QTRY_COMPARE_WITH_TIMEOUT(b.engine->pastesPending(), 0, kWaitMs);
        QCOMPARE(clipboard()->text(), QStringLiteral("over a stalled volume"));
        offThread("paste of the text", &watch);
    }

private:
    // The phase `what` listed volumes (or pasted), none of it on the GUI
    // thread; the next phase is watched afresh.
    static void offThread(const char* what, std::unique_ptr<GuiThread::Watch>* watch)
    {
        const GuiThread::Watch& w = **watch;
        QVERIFY2(w.calls() > 0, what);
        QVERIFY2(w.offences().isEmpty(),
                 qPrintable(QLatin1String(what) + QStringLiteral(": ") + w.offences().join(QStringLiteral(", "))));
        watch->reset();
        *watch = std::make_unique<GuiThread::Watch>();
    }

    TempEnv m_env;
};

QTEST_MAIN(TestDriveListGap)
#include "tst_drivelistgap.moc"
