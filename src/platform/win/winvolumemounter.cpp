// The disk service on Windows: the system mounts every volume itself, so a
// mount only tells where the volume is; a safe removal asks the
// configuration manager to eject the USB device that carries the disk
// (CM_Request_Device_EjectW), which dismounts its volumes first and is
// vetoed while a file on them is open (then the volume is busy). The eject
// runs on a thread of its own: it may take seconds.
#include "platform/volumemounter.h"
#include "platform/win/winstorage.h"

#include <QFileInfo>
#include <QPointer>
#include <mutex>
#include <thread>

#include <windows.h>

#include <cfgmgr32.h>

namespace {

const char kNoDisk[] = "no USB disk holds %1";
const char kVetoed[] = "the system refused the removal (%1)";
const char kEjectFailed[] = "the removal request failed (configuration manager code %1)";

using Result = VolumeMounter::Result;
using Outcome = VolumeMounter::Outcome;

// Carries an answer from a worker thread to the caller's thread; dropped
// when the context or the mounter went first.
class Relay : public QObject {
public:
    struct Link {
        std::mutex mutex;
        Relay* relay = nullptr;
    };

    Relay(QObject* context, VolumeMounter* mounter, VolumeMounter::Callback done)
        : QObject(context), m_mounter(mounter), m_done(std::move(done)), m_link(std::make_shared<Link>())
    {
        m_link->relay = this;
    }
    ~Relay() override
    {
        std::lock_guard<std::mutex> lock(m_link->mutex);
        m_link->relay = nullptr;
    }

    std::shared_ptr<Link> link() const { return m_link; }

    // From any thread: answers on the relay's thread, then the relay goes.
    static void answer(const std::shared_ptr<Link>& link, const Result& result)
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        if (!link->relay)
            return;
        Relay* relay = link->relay;
        QMetaObject::invokeMethod(
            relay,
            [relay, result] {
                if (relay->m_mounter && relay->m_done)
                    relay->m_done(result);
                relay->deleteLater();
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<VolumeMounter> m_mounter;
    VolumeMounter::Callback m_done;
    std::shared_ptr<Link> m_link;
};

Result makeResult(Outcome outcome, const QString& message = QString(), const QString& mountPoint = QString())
{
    Result r;
    r.outcome = outcome;
    r.message = message;
    r.mountPoint = mountPoint;
    return r;
}

// Ejects the USB device that carries the disk of `drive` ("E:"). A drive
// that is already gone counts as removed.
Result eject(const QString& drive)
{
    if (!QFileInfo::exists(drive.left(2) + QLatin1Char('\\')))
        return makeResult(Outcome::Done);
    bool usb = false;
    const qint64 number = WinStorage::driveDiskNumber(drive, &usb);
    QList<WinStorage::DiskEntry> disks;
    if (number < 0 || !usb || !WinStorage::usbDisks(&disks))
        return makeResult(Outcome::Failed, QString::fromLatin1(kNoDisk).arg(drive));
    for (const WinStorage::DiskEntry& d : qAsConst(disks)) {
        if (d.deviceNumber != number)
            continue;
        PNP_VETO_TYPE veto = PNP_VetoTypeUnknown;
        wchar_t vetoName[MAX_PATH + 1] = {};
        const CONFIGRET cr = CM_Request_Device_EjectW(d.parentDevInst, &veto, vetoName, MAX_PATH, 0);
        if (cr == CR_SUCCESS && veto == PNP_VetoTypeUnknown)
            return makeResult(Outcome::Done);
        if (veto != PNP_VetoTypeUnknown)
            return makeResult(Outcome::Busy, QString::fromLatin1(kVetoed).arg(QString::fromWCharArray(vetoName)));
        return makeResult(Outcome::Failed, QString::fromLatin1(kEjectFailed).arg(cr));
    }
    return makeResult(Outcome::Failed, QString::fromLatin1(kNoDisk).arg(drive));
}

class WinVolumeMounter : public VolumeMounter {
public:
    using VolumeMounter::VolumeMounter;

    void mount(const QString& deviceId, QObject* context, Callback done) override
    {
        // Windows mounts a volume itself: one with a drive root is already
        // mounted there.
        const QString root = deviceId.left(2) + QLatin1Char('\\');
        Result r = QFileInfo::exists(root) ? makeResult(Outcome::Done, QString(), root)
                                           : makeResult(Outcome::Failed, QString::fromLatin1(kNoDisk).arg(deviceId));
        r.alreadyDone = r.outcome == Outcome::Done;
        auto* relay = new Relay(context, this, std::move(done));
        Relay::answer(relay->link(), r);
    }

    void unmount(const QString& deviceId, QObject* context, Callback done) override
    {
        auto* relay = new Relay(context, this, std::move(done));
        std::thread([link = relay->link(), deviceId] { Relay::answer(link, eject(deviceId)); }).detach();
    }

    // The eject of unmount() has powered the device off already.
    void powerOff(const QString&, QObject* context, Callback done) override
    {
        auto* relay = new Relay(context, this, std::move(done));
        Relay::answer(relay->link(), makeResult(Outcome::Done));
    }
};

} // namespace

std::unique_ptr<VolumeMounter> VolumeMounter::create()
{
    return std::make_unique<WinVolumeMounter>();
}
