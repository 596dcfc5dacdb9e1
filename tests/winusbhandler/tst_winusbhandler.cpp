// The USB watcher's rules on a scripted bus, and the autorun policy on a
// temporary native settings store.
#include "frame/cqtconfigmgr.h"
#include "frame/guithreadguard.h"
#include "platform/nativesettings.h"
#include "platform/usbbus.h"
#include "testsupport/tempenv.h"
#include "winusbhandler/autorunmask.h"
#include "winusbhandler/winusbhandler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QPair>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>

namespace {

// Shared by setMask() and mask(), so that what a test stores and what it reads back are the same
// value.
const char kPolicyKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

// Builds a device name as the broadcasts carry it: VID_3538&PID_0042 with the default serial
// becomes \\?\USB#VID_3538&PID_0042#0001# and the class identifier. The case of the IDs is kept,
// which lets a row send them in lower case.
QString usbName(const QString& ids, const QString& serial = QStringLiteral("0001"))
{
    return QStringLiteral("\\\\?\\USB#%1#%2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}").arg(ids, serial);
}

// A bus whose devices, volumes and broadcasts the test scripts. The
// watcher queries it on its worker: what the test changes is behind a lock.
class FakeUsbBus : public UsbBus {
public:
    bool startResult = true;
    // Counted on the worker and read by the tests without the lock, hence atomic. The tests use it
    // to tell whether a search took place when no signal shows it.
    std::atomic<int> volumeQueries{0};
    std::atomic<int> queryDelayMs{0}; // a volume query that stalls

    bool start() override { return startResult; }
    // The count goes up before the stall and before the list is copied: a test that sees the new
    // count knows that the query has begun, not that its result has reached the handler. The stall
    // comes before the lock, so a test can still change the bus meanwhile, and the query then
    // returns the changed list.
    QList<UsbVolume> volumes(const QString&, const QString&) override
    {
        ++volumeQueries;
        if (queryDelayMs > 0)
            QThread::msleep(static_cast<unsigned long>(queryDelayMs.load()));
        const QMutexLocker lock(&m_lock);
        return vols;
    }
    // A failure empties the output as well as returning false, so no disks of an earlier call are
    // left in it.
    bool disks(const QString&, const QString&, QList<UsbDisk>* out) override
    {
        const QMutexLocker lock(&m_lock);
        *out = disksOk ? diskList : QList<UsbDisk>();
        return disksOk;
    }
    // Notes the calling thread with the path, which lets a test prove that the lookup stayed off
    // its own thread.
    qint64 fileSize(const QString& rootPath, const QString& name) override
    {
        const QMutexLocker lock(&m_lock);
        fileQueries.append({rootPath + name, QThread::currentThread()});
        return fileSizes.value(rootPath + name, -1);
    }
    // Changes what the bus lists.
    template <class Change>
    void change(Change change)
    {
        // The lock is not recursive: a change must edit the lists directly and not call addDisk(),
        // which takes the same lock and would hang.
        const QMutexLocker lock(&m_lock);
        change();
    }
    // The three broadcasts are emitted on the caller's thread, here the test's, and not on the
    // worker. They leave the lists alone: a test scripts what the bus holds and what it announces
    // separately, in whichever order the case needs.
    void arrive(const QString& name) { emit deviceArrived(name); }
    void remove(const QString& name) { emit deviceRemoved(name); }
    void mountsDone() { emit mountsChanged(); }

    // A disk with one volume at `root` (empty: not mounted).
    void addDisk(qint64 number, const QString& ids, const QString& root, const QString& serial)
    {
        // Disk and volume get the same device number, the link by which a volume is traced to its
        // USB device. Calls append, so adding a number again without clearing the lists leaves two
        // entries.
        const QMutexLocker lock(&m_lock);
        UsbDisk d;
        d.deviceNumber = number;
        // The IDs are put in upper case here: vid_3538&pid_0042 with serial S1 gives
        // USB\VID_3538&PID_0042\S1.
        d.parentInstanceId = QStringLiteral("USB\\%1\\%2").arg(ids.toUpper(), serial);
        d.diskInstanceId = QStringLiteral("USBSTOR\\DISK&VEN_ACME&PROD_STICK&REV_1.00\\%1&0").arg(serial);
        d.interfacePath = diskInterfacePath(d.diskInstanceId);
        d.friendlyName = QStringLiteral("ACME Stick USB Device");
        d.deviceDescription = QStringLiteral("Disk drive");
        diskList.append(d);
        UsbVolume v;
        v.rootPath = root;
        v.volumeLabel = QStringLiteral("VOL%1").arg(number);
        // Sizes follow from the number so that mixed-up volumes show: disk 3 has 300 bytes free of
        // 3000.
        v.freeBytes = 100 * number;
        v.totalBytes = 1000 * number;
        v.deviceNumber = number;
        vols.append(v);
    }

    // Once the handler is at work, these lists are changed through change() or addDisk(), since
    // the worker may be reading them.
    bool disksOk = true;
    QList<UsbVolume> vols;
    QList<UsbDisk> diskList;
    QHash<QString, qint64> fileSizes; // by root path and name; -1 when missing
    QList<QPair<QString, QThread*>> fileQueries;

private:
    QMutex m_lock;
};

} // namespace

// Each test gets its own bus and handler from init(). The usual course is to script the bus, call
// detect(), attach the signal spies and then send a broadcast. The spies come after detect() so
// that the event of the first listing is not counted. The settings store, in contrast, lasts for
// the whole run, which is why init() writes the identifiers and the mask again.
class TestWinUSBHandler : public QObject {
    Q_OBJECT

private:
    TempEnv m_env;
    // Owned by m_handler and borrowed here: not to be used once the handler has been reset.
    FakeUsbBus* m_bus = nullptr;
    std::unique_ptr<WinUSBHandler> m_handler;

    // To be called before startDetection(): the patterns for matching are empty until then. The
    // hub pair is fixed, and the hub rows of arrivalRules_data() depend on it.
    void setIds(const QString& dvid, const QString& dpid, const QString& cvid = QStringLiteral("0624"),
                const QString& cpid = QStringLiteral("A400"))
    {
        writePref(prefs().deviceVID, dvid);
        writePref(prefs().devicePID, dpid);
        writePref(prefs().comVID, cvid);
        writePref(prefs().comPID, cpid);
        writePref(prefs().hubVID, QStringLiteral("04B4"));
        writePref(prefs().hubPID, QStringLiteral("6506"));
    }

    // An invalid value removes the entry, which is how a test asks for "never set". A failed check
    // leaves this helper alone, not the test that called it; the failure is still recorded.
    void setMask(const QVariant& value)
    {
        auto s = NativeSettings::create();
        if (value.isValid())
            QVERIFY(s->setValue(QString::fromLatin1(kPolicyKey), QStringLiteral("NoDriveAutoRun"), value));
        else
            QVERIFY(s->remove(QString::fromLatin1(kPolicyKey), QStringLiteral("NoDriveAutoRun")));
    }

    // Starts detection and waits for its outcome: the volumes are listed
    // on the watcher's worker.
    void detect()
    {
        // The spy has to exist before the start. An empty bus also ends in an event,
        // DEVICE_DETACHED, so this wait works with and without a drive.
        QSignalSpy ev(m_handler.get(), &WinUSBHandler::deviceEvent);
        m_handler->startDetection();
        QVERIFY(ev.wait(5000));
    }

    // Lists the volumes again and waits for the new list.
    void refreshed()
    {
        // The handler's queries answer from its last list, so a change to the bus is invisible to
        // them until a new list is in. The callback marks that moment; counting volume queries
        // would be too early.
        bool done = false;
        m_handler->whenRefreshed(this, [&done] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
    }

    // Opens a new store for each read, so the result comes from what was stored and not from an
    // object a test holds. Invalid means that the value is missing.
    QVariant mask() const
    {
        return NativeSettings::create()->value(QString::fromLatin1(kPolicyKey), QStringLiteral("NoDriveAutoRun"));
    }

private slots:
    // The variables are set before the first store or handler is made and before the configuration
    // is loaded, so all of them work inside the temporary directory and not on the user's
    // settings.
    void initTestCase()
    {
        QVERIFY(m_env.isValid());
        qputenv("ZO_REGISTRY_DIR", (m_env.path() + QStringLiteral("/registry")).toUtf8());
        // A handler made by instance() watches an empty simulated bus.
        QVERIFY(QDir().mkpath(m_env.path() + QStringLiteral("/bus")));
        qputenv("ZO_USB_SIM_DIR", (m_env.path() + QStringLiteral("/bus")).toUtf8());
        m_env.useConfigDir();
        CQTConfigMgr::instance().init();
    }

    // The identifiers are written first, then the handler is built on an empty bus. Detection is
    // left to the test, because several tests check the state before it.
    void init()
    {
        setIds(QStringLiteral("3538"), QStringLiteral("0042"));
        auto bus = std::make_unique<FakeUsbBus>();
        // Taken before the move, after which the local pointer is empty.
        m_bus = bus.get();
        m_handler = std::make_unique<WinUSBHandler>(std::move(bus));
        // 0x3FFFFFF has bits 0 to 25 set, one for each letter A to Z.
        setMask(QVariant(0x3FFFFFF)); // no autorun warnings unless a test asks for them
    }

    void cleanup()
    {
        // Destroys the bus too, so the borrowed pointer is cleared right after.
        m_handler.reset();
        m_bus = nullptr;
    }

    // The current instance is the handler last built and still alive. One that instance() creates
    // itself has no parent to delete it, so the test does that before it builds the next.
    void instanceFollowsConstruction()
    {
        QCOMPARE(WinUSBHandler::instance(), m_handler.get());
        m_handler.reset();
        // None left: the first call creates one (without parent) and keeps it.
        WinUSBHandler* fresh = WinUSBHandler::instance();
        QVERIFY(fresh);
        QVERIFY(!fresh->parent());
        QCOMPARE(WinUSBHandler::instance(), fresh);
        delete fresh;
        auto second = std::make_unique<WinUSBHandler>(std::make_unique<FakeUsbBus>());
        QCOMPARE(WinUSBHandler::instance(), second.get());
    }

    // The wait is longer than the 500 ms between an arrival and its search, so a search wrongly
    // scheduled would have run. The zero query count also rules out one that found the drive and
    // kept quiet.
    void broadcastsBeforeStartDetectionAreIgnored()
    {
        QSignalSpy any(m_handler.get(), &WinUSBHandler::anyUSBAttached);
        QSignalSpy ev(m_handler.get(), &WinUSBHandler::deviceEvent);
        m_bus->addDisk(1, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("/media/u/V/"), QStringLiteral("S1"));
        m_bus->arrive(usbName(QStringLiteral("VID_3538&PID_0042")));
        m_bus->arrive(usbName(QStringLiteral("VID_1234&PID_5678")));
        m_bus->remove(usbName(QStringLiteral("VID_3538&PID_0042")));
        QTest::qWait(800);
        QCOMPARE(any.count(), 0);
        QCOMPARE(ev.count(), 0);
        QCOMPARE(m_bus->volumeQueries, 0);
    }

    // None of the rows is the configured drive. An arrival is reported as a USB device in general,
    // and also as hub or serial device when its IDs match; a removal is reported for those two
    // alone. A name with an MI_ part is one function of a composite device and does not count as
    // the serial device, even with the right IDs.
    void arrivalRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("arrival");
        QTest::addColumn<int>("any");
        QTest::addColumn<int>("hub"); // -1 none, else the bAttached value
        QTest::addColumn<int>("com");
        QTest::newRow("other vendor") << usbName(QStringLiteral("VID_1234&PID_5678")) << true << 1 << -1 << -1;
        QTest::newRow("serial device") << usbName(QStringLiteral("VID_0624&PID_A400")) << true << 1 << -1 << 1;
        QTest::newRow("serial function mi_")
            << usbName(QStringLiteral("VID_0624&PID_A400&MI_00")) << true << 1 << -1 << -1;
        QTest::newRow("hub") << usbName(QStringLiteral("VID_04B4&PID_6506")) << true << 1 << 1 << -1;
        QTest::newRow("serial removed") << usbName(QStringLiteral("VID_0624&PID_A400")) << false << 0 << -1 << 0;
        QTest::newRow("serial function removed")
            << usbName(QStringLiteral("vid_0624&pid_a400&mi_01")) << false << 0 << -1 << -1;
        QTest::newRow("hub removed") << usbName(QStringLiteral("VID_04B4&PID_6506")) << false << 0 << 0 << -1;
        QTest::newRow("other removed") << usbName(QStringLiteral("VID_1234&PID_5678")) << false << 0 << -1 << -1;
    }

    void arrivalRules()
    {
        QFETCH(QString, name);
        QFETCH(bool, arrival);
        QFETCH(int, any);
        QFETCH(int, hub);
        QFETCH(int, com);
        detect();
        QSignalSpy anySpy(m_handler.get(), &WinUSBHandler::anyUSBAttached);
        QSignalSpy hubSpy(m_handler.get(), &WinUSBHandler::hubSwitched);
        QSignalSpy comSpy(m_handler.get(), &WinUSBHandler::comAttached);
        QSignalSpy evSpy(m_handler.get(), &WinUSBHandler::deviceEvent);
        if (arrival)
            m_bus->arrive(name);
        else
            m_bus->remove(name);
        // Long enough for a search at 500 ms to show up in the query count below.
        QTest::qWait(700);
        QCOMPARE(anySpy.count(), any);
        // -1 expects no signal; 0 and 1 expect exactly one, carrying false or true. "hub removed"
        // has 0, so one hubSwitched(false).
        QCOMPARE(hubSpy.count(), hub < 0 ? 0 : 1);
        if (hub >= 0)
            QCOMPARE(hubSpy.at(0).at(0).toBool(), hub == 1);
        QCOMPARE(comSpy.count(), com < 0 ? 0 : 1);
        if (com >= 0)
            QCOMPARE(comSpy.at(0).at(0).toBool(), com == 1);
        QCOMPARE(evSpy.count(), 0);
        QCOMPARE(m_bus->volumeQueries, 1); // only startDetection searched
    }

    // Each row departs from the form of four hexadecimal digits in its own way: missing, too
    // short, a letter outside A to F, or one digit too many.
    void invalidIdentifiersNeverMatch_data()
    {
        QTest::addColumn<QString>("vid");
        QTest::addColumn<QString>("pid");
        QTest::newRow("empty pid") << QStringLiteral("3538") << QString();
        QTest::newRow("both empty") << QString() << QString();
        QTest::newRow("short") << QStringLiteral("353") << QStringLiteral("42");
        QTest::newRow("not hex") << QStringLiteral("35x8") << QStringLiteral("0042");
        QTest::newRow("too long") << QStringLiteral("35380") << QStringLiteral("0042");
    }

    // The bad pair is set for both the drive and the serial device, while the bus holds a real
    // drive. An empty pattern must match nothing; if it were taken as a plain substring it would
    // be found in any name.
    void invalidIdentifiersNeverMatch()
    {
        QFETCH(QString, vid);
        QFETCH(QString, pid);
        setIds(vid, pid, vid, pid);
        m_bus->addDisk(1, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("/media/u/V/"), QStringLiteral("S1"));
        QSignalSpy ev(m_handler.get(), &WinUSBHandler::deviceEvent);
        QSignalSpy com(m_handler.get(), &WinUSBHandler::comAttached);
        QSignalSpy any(m_handler.get(), &WinUSBHandler::anyUSBAttached);
        m_handler->startDetection();
        QVERIFY(m_handler->devicePattern().isEmpty());
        QVERIFY(m_handler->comPattern().isEmpty());
        // Detection still has to end in an event, or whoever waits for its outcome would wait
        // forever.
        QTRY_COMPARE_WITH_TIMEOUT(ev.count(), 1, 5000);
        QCOMPARE(ev.at(0).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_DETACHED);
        m_bus->arrive(usbName(QStringLiteral("VID_3538&PID_0042")));
        QTest::qWait(700);
        QCOMPARE(ev.count(), 1); // no drive search for an unknown device
        // With no usable pattern the drive is a foreign device like any other, so it is reported
        // as such.
        QCOMPARE(any.count(), 1);
        QCOMPARE(com.count(), 0);
    }

    // Of the four disks, 7 and 10 have the right IDs and a root. 8 belongs to another vendor and 9
    // is not mounted, so the event lists A and C in the order of the bus.
    void startDetectionReportsDrivesInOrder()
    {
        m_bus->addDisk(7, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("/media/u/A/"), QStringLiteral("S7"));
        m_bus->addDisk(8, QStringLiteral("vid_1111&pid_2222"), QStringLiteral("/media/u/B/"), QStringLiteral("S8"));
        m_bus->addDisk(9, QStringLiteral("vid_3538&pid_0042"), QString(), QStringLiteral("S9")); // not mounted
        m_bus->addDisk(10, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("/media/u/C/"), QStringLiteral("S10"));
        QVERIFY(!m_handler->isAttached());
        QSignalSpy ev(m_handler.get(), &WinUSBHandler::deviceEvent);
        m_handler->startDetection();
        // Checked straight after the call, without waiting for the listing: the flag must not
        // depend on the event having arrived.
        QVERIFY(m_handler->isAttached());
        QTRY_COMPARE_WITH_TIMEOUT(ev.count(), 1, 5000);
        QCOMPARE(ev.at(0).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_ATTACHED);
        QCOMPARE(ev.at(0).at(1).toStringList(),
                 (QStringList{QStringLiteral("/media/u/A/"), QStringLiteral("/media/u/C/")}));
        m_handler->resetAttached();
        QVERIFY(!m_handler->isAttached());
        // A restart sets the flag again and reports the drives once more, although nothing on the
        // bus has changed.
        m_handler->restartDetection();
        QVERIFY(m_handler->isAttached());
        QTRY_COMPARE_WITH_TIMEOUT(ev.count(), 2, 5000);
    }

    // The drive is on the bus before it is announced, so the first search finds it.
    void arrivalSearchesAfterHalfASecond()
    {
        detect();
        m_bus->addDisk(1, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("/media/u/V/"), QStringLiteral("S1"));
        QSignalSpy ev(m_handler.get(), &WinUSBHandler::deviceEvent);
        QSignalSpy any(m_handler.get(), &WinUSBHandler::anyUSBAttached);
        QElapsedTimer t;
        t.start();
        m_bus->arrive(usbName(QStringLiteral("VID_3538&PID_0042")));
        QVERIFY(ev.wait(5000));
        // The limit is a little under 500 ms because a timer may fire slightly early.
        QVERIFY(t.elapsed() >= 450);
        QCOMPARE(ev.at(0).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_ATTACHED);
        QCOMPARE(ev.at(0).at(1).toStringList(), QStringList{QStringLiteral("/media/u/V/")});
        // The configured drive is reported through deviceEvent alone and not as some USB device.
        QCOMPARE(any.count(), 0);
        // Outlasts the 1000 ms after which a retry would have come.
        QTest::qWait(1500);
        QCOMPARE(ev.count(), 1); // found at once: no retry
    }

    // The volume appears between the first search (500 ms) and the retry
    // (1000 ms later), or never; a removal stops the retry.
    void retryFindsLateVolume_data()
    {
        // In the last row the one event is the detachment: the volume does get mounted, but no
        // search is left to find it.
        QTest::addColumn<bool>("mountBeforeRetry");
        QTest::addColumn<bool>("removeBeforeRetry");
        QTest::addColumn<int>("events");
        QTest::newRow("mounted before the retry") << true << false << 1;
        QTest::newRow("never mounted") << false << false << 0;
        QTest::newRow("removed before the retry") << true << true << 1;
    }

    // The steps are followed by the number of volume queries. detect() makes the first, the search
    // at 500 ms the second and the retry the third. With a removal, the list it asks for is the
    // second and the search the third, and there it ends.
    void retryFindsLateVolume()
    {
        QFETCH(bool, mountBeforeRetry);
        QFETCH(bool, removeBeforeRetry);
        QFETCH(int, events);
        detect();
        QSignalSpy ev(m_handler.get(), &WinUSBHandler::deviceEvent);
        const QString name = usbName(QStringLiteral("VID_3538&PID_0042"));
        QElapsedTimer t;
        t.start();
        m_bus->arrive(name);
        // Sent right after the arrival, so the first search is still pending. That search runs all
        // the same; what the removal cancels is the retry.
        if (removeBeforeRetry)
            m_bus->remove(name);
        // The first search runs and finds nothing (a removal has the list
        // made once before).
        const int firstSearchQueries = removeBeforeRetry ? 3 : 2;
        QTRY_COMPARE_WITH_TIMEOUT(m_bus->volumeQueries, firstSearchQueries, 5000);
        const qint64 firstSearch = t.elapsed();
        QVERIFY(firstSearch >= 450);
        if (mountBeforeRetry)
            m_bus->addDisk(1, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("/media/u/V/"), QStringLiteral("S1"));
        if (!removeBeforeRetry) {
            QTRY_COMPARE_WITH_TIMEOUT(m_bus->volumeQueries, 3, 5000);
            QVERIFY(t.elapsed() - firstSearch >= 950);
        }
        // Also covers the later look at an unmounted drive: the retry comes about 1500 ms after
        // the arrival and that look at 2000 ms, well within this wait.
        QTest::qWait(1500); // no further search, no further event
        QCOMPARE(ev.count(), events);
        if (removeBeforeRetry) {
            QCOMPARE(ev.at(0).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_DETACHED);
            QVERIFY(ev.at(0).at(1).toStringList().isEmpty());
        } else if (events == 1) {
            QCOMPARE(ev.at(0).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_ATTACHED);
            QCOMPARE(ev.at(0).at(1).toStringList(), QStringList{QStringLiteral("/media/u/V/")});
        }
        // At most one retry; a drive never mounted is looked at once more
        // 2 s after its arrival, for a volume to mount.
        QCOMPARE(m_bus->volumeQueries, removeBeforeRetry ? 3 : (mountBeforeRetry ? 3 : 4));
    }

    void removalDetachesAtOnce()
    {
        m_bus->addDisk(1, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("/media/u/V/"), QStringLiteral("S1"));
        detect();
        const int searches = m_bus->volumeQueries;
        QSignalSpy ev(m_handler.get(), &WinUSBHandler::deviceEvent);
        QSignalSpy any(m_handler.get(), &WinUSBHandler::anyUSBAttached);
        // The bus is emptied before the broadcast, so the list made in answer to the removal no
        // longer has the drive.
        m_bus->change([this] {
            m_bus->vols.clear();
            m_bus->diskList.clear();
        });
        m_bus->remove(usbName(QStringLiteral("VID_3538&PID_0042")));
        // No event loop runs between the broadcast and this check, so the signal has to come from
        // within remove() itself.
        QCOMPARE(ev.count(), 1); // told before any list is made
        QCOMPARE(ev.at(0).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_DETACHED);
        QVERIFY(ev.at(0).at(1).toStringList().isEmpty());
        QCOMPARE(any.count(), 0);
        // The list is made again: the drive's root leaves it.
        QTRY_COMPARE_WITH_TIMEOUT(m_bus->volumeQueries, searches + 1, 5000);
        QStringList paths;
        // Polled separately, because the query count rises before the new list reaches the
        // handler.
        QTRY_VERIFY_WITH_TIMEOUT(m_handler->getDevicePaths(&paths) && paths.isEmpty(), 5000);
        // The new list confirms what was already reported and must not report the detachment
        // again.
        QCOMPARE(ev.count(), 1);
    }

    // A mount that comes after the arrival searches gave up counts as the
    // drive's arrival; an unmount of the drive's volume as its removal;
    // mounts while a search is pending are left to the search.
    void lateMountIsAnArrival()
    {
        // The queries run as 1 for detect(), 2 for the search and 3 for the retry.
        detect();
        QSignalSpy ev(m_handler.get(), &WinUSBHandler::deviceEvent);
        m_bus->arrive(usbName(QStringLiteral("VID_3538&PID_0042")));
        QTRY_COMPARE_WITH_TIMEOUT(m_bus->volumeQueries, 3, 5000); // both searches found nothing
        QCOMPARE(ev.count(), 0);
        m_bus->addDisk(1, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("/media/u/V/"), QStringLiteral("S1"));
        // Two notices in a row, as a system may send for one mount, must lead to one event.
        m_bus->mountsDone();
        m_bus->mountsDone();
        QTRY_COMPARE_WITH_TIMEOUT(ev.count(), 1, 5000);
        QCOMPARE(ev.at(0).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_ATTACHED);
        QCOMPARE(ev.at(0).at(1).toStringList(), QStringList{QStringLiteral("/media/u/V/")});
        m_bus->mountsDone(); // nothing changed for the drive
        QTest::qWait(600);
        QCOMPARE(ev.count(), 1);
        // The disk stays listed and just its volume goes: a drive still plugged in but unmounted
        // counts as detached.
        m_bus->change([this] { m_bus->vols.clear(); });
        m_bus->mountsDone();
        QTRY_COMPARE_WITH_TIMEOUT(ev.count(), 2, 5000);
        QCOMPARE(ev.at(1).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_DETACHED);

        // Mounted during the first search window: one event, from the search.
        m_bus->change([this] {
            // The disk entry left over from above has to go, or addDisk() would leave device
            // number 1 in the list twice.
            m_bus->vols.clear();
            m_bus->diskList.clear();
        });
        m_bus->arrive(usbName(QStringLiteral("VID_3538&PID_0042")));
        m_bus->addDisk(1, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("/media/u/V/"), QStringLiteral("S1"));
        m_bus->mountsDone();
        // Takes in the search 500 ms after the arrival. The event count goes from 2 to 3: had the
        // mount notice reported the drive as well, it would be 4.
        QTest::qWait(1500);
        QCOMPARE(ev.count(), 3);
        QCOMPARE(ev.at(2).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_ATTACHED);
    }

    // E is bit 4, value 16. Mask 4 covers C alone, so E: brings a warning; mask 16 covers E. A
    // mount point has no letter to switch off, so it brings none even with the value missing.
    void autorunCheckOnArrival_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QVariant>("mask");
        QTest::addColumn<int>("warnings");
        QTest::newRow("E: allowed") << QStringLiteral("E:\\") << QVariant(4) << 1;
        QTest::newRow("E: disabled") << QStringLiteral("E:\\") << QVariant(16) << 0;
        QTest::newRow("mount point") << QStringLiteral("/media/u/V/") << QVariant() << 0;
    }

    void autorunCheckOnArrival()
    {
        QFETCH(QString, root);
        QFETCH(QVariant, mask);
        QFETCH(int, warnings);
        // Replaces the full mask from init(), which would silence the warning in every row.
        setMask(mask);
        detect();
        QSignalSpy warn(m_handler.get(), &WinUSBHandler::autorunNotPatched);
        QSignalSpy ev(m_handler.get(), &WinUSBHandler::deviceEvent);
        m_bus->addDisk(1, QStringLiteral("vid_3538&pid_0042"), root, QStringLiteral("S1"));
        m_bus->arrive(usbName(QStringLiteral("VID_3538&PID_0042")));
        QVERIFY(ev.wait(5000));
        // No further wait: the warning has to be out by the time the event has been delivered.
        QCOMPARE(warn.count(), warnings);
        m_handler->checkAutorun();
        // A direct check warns again, so the handler does not suppress a warning it has already
        // given: 1 becomes 2 and 0 stays 0.
        QCOMPARE(warn.count(), 2 * warnings);
    }

    // Four volumes go in and two come out. Disk 5 has an ID without a product part, and the volume
    // with number 99 has no disk at all.
    void enumerateDrivesForTheDialog()
    {
        m_bus->addDisk(3, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("/media/u/A/"),
                       QStringLiteral("SERIAL3"));
        m_bus->addDisk(4, QStringLiteral("vid_abcd&pid_ef01"), QStringLiteral("/media/u/B/"),
                       QStringLiteral("SERIAL4"));
        // A disk whose parent instance ID does not parse is left out.
        m_bus->addDisk(5, QStringLiteral("vid_3538"), QStringLiteral("/media/u/C/"), QStringLiteral("SERIAL5"));
        // A volume whose disk is not in the disk list is no USB storage.
        UsbVolume stray;
        stray.rootPath = QStringLiteral("/media/u/D/");
        stray.deviceNumber = 99;
        m_bus->change([&] {
            m_bus->vols.append(stray);
            m_bus->diskList[1].friendlyName.clear(); // falls back to the description
        });
        detect();

        QList<USB_DRIVE_INFO> drives;
        // A leftover entry, to show that the list is replaced and not added to.
        drives.append(USB_DRIVE_INFO()); // emptied first
        QVERIFY(m_handler->enumerateDrives(&drives));
        QCOMPARE(drives.size(), 2);
        // a and b refer into drives, so they are good only until the list is filled again further
        // down.
        const USB_DRIVE_INFO& a = drives.at(0);
        QCOMPARE(a.rootPath, QStringLiteral("/media/u/A/"));
        QCOMPARE(a.vid, QStringLiteral("3538"));
        QCOMPARE(a.pid, QStringLiteral("0042"));
        QCOMPARE(a.deviceId, QStringLiteral("USBSTOR\\DISK&VEN_ACME&PROD_STICK&REV_1.00\\SERIAL3&0"));
        QCOMPARE(a.displayName, QStringLiteral("ACME Stick USB Device"));
        QCOMPARE(a.volumeLabel, QStringLiteral("VOL3"));
        QCOMPARE(a.freeBytes, qint64(300));
        QCOMPARE(a.totalBytes, qint64(3000));
        QVERIFY(a.isUsbStorage);
        QVERIFY(a.isConfiguredDevice);
        const USB_DRIVE_INFO& b = drives.at(1);
        QCOMPARE(b.vid, QStringLiteral("ABCD"));
        QCOMPARE(b.pid, QStringLiteral("EF01"));
        QCOMPARE(b.displayName, QStringLiteral("Disk drive"));
        QVERIFY(!b.isConfiguredDevice);

        // The metatype travels in a QVariant (the dialog's item data).
        const QVariant v = QVariant::fromValue(a);
        QCOMPARE(v.value<USB_DRIVE_INFO>().deviceId, a.deviceId);

        // The failure shows after a new list has been made, as until then the last good one is
        // used. enumerateDrives() then returns false and empties its output, while
        // getDevicePaths() still returns true with no paths.
        m_bus->change([this] { m_bus->disksOk = false; });
        refreshed();
        QVERIFY(!m_handler->enumerateDrives(&drives));
        QVERIFY(drives.isEmpty());
        QStringList paths;
        QVERIFY(m_handler->getDevicePaths(&paths)); // always true, no match without the disk list
        QVERIFY(paths.isEmpty());
    }

    // The watched file is looked for at each mounted root on the worker;
    // only a file that is there and not empty counts.
    void watchedFileLookedAtOnTheWorker()
    {
        // Set before detection, so that the first listing already looks for the file.
        m_handler->setWatchedFile(QStringLiteral("pkg"));
        m_bus->addDisk(1, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("/media/u/A/"), QStringLiteral("S1"));
        m_bus->addDisk(2, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("/media/u/B/"), QStringLiteral("S2"));
        m_bus->addDisk(3, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("/media/u/C/"), QStringLiteral("S3"));
        m_bus->addDisk(4, QStringLiteral("vid_3538&pid_0042"), QString(), QStringLiteral("S4")); // not mounted
        // A holds 12 bytes, B an empty file, and C has no entry and therefore reports -1. Only a
        // size above zero counts.
        m_bus->change([this] {
            m_bus->fileSizes.insert(QStringLiteral("/media/u/A/pkg"), 12);
            m_bus->fileSizes.insert(QStringLiteral("/media/u/B/pkg"), 0);
        });
        detect();
        QVERIFY(m_handler->holdsWatchedFile(QStringLiteral("/media/u/A/")));
        QVERIFY(!m_handler->holdsWatchedFile(QStringLiteral("/media/u/B/"))); // empty
        QVERIFY(!m_handler->holdsWatchedFile(QStringLiteral("/media/u/C/"))); // none
        QList<QPair<QString, QThread*>> queries;
        // Copies the queries under the lock before the checks, then takes the file away from A for
        // the second half of the test.
        m_bus->change([this, &queries] {
            queries = m_bus->fileQueries;
            m_bus->fileSizes.remove(QStringLiteral("/media/u/A/pkg"));
        });
        // Three lookups for four disks: the one not mounted has no root to look in.
        QCOMPARE(queries.size(), 3);
        for (const auto& query : qAsConst(queries))
            QVERIFY2(query.second != QThread::currentThread(), qPrintable(query.first));
        // The answer for a root is kept with the list, so the missing file is noticed after a new
        // listing.
        refreshed();
        QVERIFY(!m_handler->holdsWatchedFile(QStringLiteral("/media/u/A/")));
    }

    // Here vid receives the whole parent instance ID, not the four digits that enumerateDrives()
    // puts there, and deviceId the interface path. They are filled in even when the IDs do not
    // match, so the return value alone tells a match. An unknown device number leaves vid empty.
    void matchDiskToDeviceFillsInfo()
    {
        m_bus->addDisk(3, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("/media/u/A/"), QStringLiteral("S3"));
        m_bus->addDisk(4, QStringLiteral("vid_1111&pid_0042"), QStringLiteral("/media/u/B/"), QStringLiteral("S4"));
        USB_DRIVE_INFO info;
        QVERIFY(!m_handler->matchDiskToDevice(3, &info)); // no pattern before startDetection
        detect();
        QVERIFY(m_handler->matchDiskToDevice(3, &info));
        QCOMPARE(info.vid, QStringLiteral("USB\\VID_3538&PID_0042\\S3"));
        QVERIFY(info.deviceId.startsWith(QLatin1String("\\\\?\\usbstor#disk&ven_acme")));
        USB_DRIVE_INFO other;
        QVERIFY(!m_handler->matchDiskToDevice(4, &other));
        QCOMPARE(other.vid, QStringLiteral("USB\\VID_1111&PID_0042\\S4"));
        USB_DRIVE_INFO none;
        QVERIFY(!m_handler->matchDiskToDevice(42, &none));
        QVERIFY(none.vid.isEmpty());
    }

    // Lists asked for while one is made merge into one more; meanwhile the
    // queries answer at once from the last list.
    void listsAskedDuringAPassMerge()
    {
        m_bus->addDisk(1, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("/media/u/V/"), QStringLiteral("S1"));
        detect();
        const int before = m_bus->volumeQueries;
        // Set after detect(), so that only the passes under test are slow. The first is still held
        // in its volume query while the other requests come in.
        m_bus->queryDelayMs = 300;
        m_bus->change([this] { m_bus->vols.clear(); }); // unmounted
        QSignalSpy changed(m_handler.get(), &WinUSBHandler::drivesChanged);
        // Starts before the first request, so that both passes fall within its count.
        const GuiThread::Watch watch;
        // The first call starts a pass; the other four fall into it and together ask for one more.
        // Five requests thus cost two queries, hence before + 2.
        for (int i = 0; i < 5; ++i)
            m_handler->refreshDrives();
        QStringList paths;
        QVERIFY(m_handler->getDevicePaths(&paths));
        // The volume is already gone from the bus, but the pass has not finished: the answer is
        // the old list, given without waiting for the worker.
        QCOMPARE(paths, QStringList{QStringLiteral("/media/u/V/")});
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 5000);
        QVERIFY(m_handler->getDevicePaths(&paths));
        QVERIFY(paths.isEmpty());
        // The second pass takes about 300 ms; the rest leaves room for a third one to show itself.
        QTest::qWait(800);
        QCOMPARE(m_bus->volumeQueries, before + 2);
        QCOMPARE(changed.count(), 1); // the follow-up found the same
        // Both passes listed the volumes on the list's own thread.
        QCOMPARE(watch.calls("listing the drive's volumes"), 2);
        QVERIFY2(watch.offences().isEmpty(), qPrintable(watch.offences().join(QStringLiteral(", "))));
    }

    // A stored text that is no number counts as 0, so E: gives 16. Bits above the 26 letters are
    // kept: A: on 0x80000000 gives 0x80000001. Text that names no drive letter is reported as
    // already disabled and leaves the value as it was, so callers neither warn about it nor write
    // for it.
    void autorunMask_data()
    {
        QTest::addColumn<QString>("drive");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("disabledBefore");
        QTest::addColumn<QVariant>("after"); // invalid: nothing written
        QTest::newRow("missing, e:") << QStringLiteral("e:") << QVariant() << false << QVariant(16);
        QTest::newRow("missing, E:\\") << QStringLiteral("E:\\") << QVariant() << false << QVariant(16);
        QTest::newRow("C only, E:\\") << QStringLiteral("E:\\") << QVariant(4) << false << QVariant(20);
        QTest::newRow("all letters") << QStringLiteral("Z:\\") << QVariant(67108863) << true << QVariant(67108863);
        QTest::newRow("already set") << QStringLiteral("e") << QVariant(16) << true << QVariant(16);
        QTest::newRow("not a number") << QStringLiteral("E:") << QVariant(QStringLiteral("abc")) << false
                                      << QVariant(16);
        QTest::newRow("high bits kept") << QStringLiteral("A:") << QVariant(0x80000000u) << false
                                        << QVariant(0x80000001u);
        QTest::newRow("digit refused") << QStringLiteral("1:") << QVariant(4) << true << QVariant(4);
        QTest::newRow("mount point") << QStringLiteral("/media/u/V/") << QVariant() << true << QVariant();
        QTest::newRow("empty text") << QString() << QVariant(4) << true << QVariant(4);
    }

    void autorunMask()
    {
        QFETCH(QString, drive);
        QFETCH(QVariant, stored);
        QFETCH(bool, disabledBefore);
        QFETCH(QVariant, after);
        setMask(stored);
        // Asked before the change, since disableAutorun() may set the very bit it looks at.
        QCOMPARE(WinUSBHandler::isAutorunDisabled(drive), disabledBefore);
        WinUSBHandler::disableAutorun(drive);
        const QVariant now = mask();
        // Comparing validity first separates a missing value from a stored one, as "nothing
        // written" must not turn into a stored 0.
        QCOMPARE(now.isValid(), after.isValid());
        if (after.isValid()) {
            // As text, because a store may give a number back in another type than it was given.
            QCOMPARE(now.toString(), after.toString());
            if (!drive.isEmpty() && drive.at(0).isLetter())
                QVERIFY(WinUSBHandler::isAutorunDisabled(drive));
        }
    }

    // 20 is 4 + 16, the bits of C and E, while 0xFC000000 has none but bits 26 to 31. The A with
    // umlaut is a letter to Unicode but lies outside A to Z, so it has no bit. As text, -1 becomes
    // all 32 bits, while 4294967296, which is 2^32, does not fit and counts as 0.
    void autorunMaskHelpers()
    {
        QCOMPARE(autorunDisabledLetters(20), QStringLiteral("CE"));
        QCOMPARE(autorunDisabledLetters(0xFC000000u), QString()); // only 26 letters
        QCOMPARE(autorunDriveBit(QStringLiteral("a:")), 0);
        QCOMPARE(autorunDriveBit(QStringLiteral("Z")), 25);
        QCOMPARE(autorunDriveBit(QStringLiteral("\u00c4:")), -1);
        QCOMPARE(autorunMaskFromValue(QVariant(QStringLiteral("-1"))), 0xFFFFFFFFu);
        QCOMPARE(autorunMaskFromValue(QVariant(QStringLiteral("4294967296"))), 0u);
    }

    void disableAutorunForDriveFallsBackToTheDrive()
    {
        // Removes the full mask from init(), under which there would be nothing left to switch
        // off.
        setMask(QVariant());
        // The handler of this test is the current instance; its bus has no drive.
        WinUSBHandler::disableAutorunForDrive(QString());
        QVERIFY(!mask().isValid());
        m_bus->addDisk(1, QStringLiteral("vid_3538&pid_0042"), QStringLiteral("F:\\"), QStringLiteral("S1"));
        // Detection was not started and no list was asked for, so the call has to find the drive
        // just added by itself. F is bit 5, hence 32.
        WinUSBHandler::disableAutorunForDrive(QString());
        QCOMPARE(mask().toString(), QStringLiteral("32"));
        // A given letter takes the place of the search: c: adds bit 2, and 32 | 4 = 36.
        WinUSBHandler::disableAutorunForDrive(QStringLiteral("c:"));
        QCOMPARE(mask().toString(), QStringLiteral("36"));
    }
};

// A QCoreApplication is enough: it runs the event loop that the timers and the worker's results
// need, without a display.
QTEST_GUILESS_MAIN(TestWinUSBHandler)
#include "tst_winusbhandler.moc"
