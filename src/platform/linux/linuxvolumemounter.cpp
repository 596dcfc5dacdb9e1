// The disk service on Linux: udisks2 on the system D-Bus. A volume is found
// through udisks2's object manager by its block device; mounting, unmounting
// and powering off go to that object and its drive, as the user, with
// polkit allowed to ask for authentication (hence the long time-out).
#include "platform/volumemounter.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVariantMap>
#include <memory>

using InterfaceProperties = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceProperties>;
Q_DECLARE_METATYPE(InterfaceProperties)
Q_DECLARE_METATYPE(ManagedObjects)

namespace {

const char kService[] = "org.freedesktop.UDisks2";
const char kManagerPath[] = "/org/freedesktop/UDisks2";
const char kObjectManager[] = "org.freedesktop.DBus.ObjectManager";
const char kBlock[] = "org.freedesktop.UDisks2.Block";
const char kFilesystem[] = "org.freedesktop.UDisks2.Filesystem";
const char kDrive[] = "org.freedesktop.UDisks2.Drive";
const char kErrorBusy[] = "org.freedesktop.UDisks2.Error.DeviceBusy";
const char kErrorAlreadyMounted[] = "org.freedesktop.UDisks2.Error.AlreadyMounted";
const char kErrorNotMounted[] = "org.freedesktop.UDisks2.Error.NotMounted";
const char kErrorNoReply[] = "org.freedesktop.DBus.Error.NoReply";
const char kErrorTimeout[] = "org.freedesktop.DBus.Error.Timeout";

// An authentication dialog may stand between the call and its answer.
const int kCallTimeoutMs = 5 * 60 * 1000;
const int kLookupTimeoutMs = 25 * 1000;
// How long a request waits for the connection to the system bus.
const int kBusWaitMs = 25 * 1000;

const char kNoSystemBus[] = "the system D-Bus cannot be reached: %1";
const char kBusSilent[] = "it did not answer within %1 s";
const char kNotConnected[] = "no connection";
const char kNoBlockObject[] = "udisks2 knows no block device %1";
const char kNoFilesystem[] = "udisks2 sees no file system it can mount on %1";
const char kNoAnswer[] = "udisks2 gave no answer within %1 minutes (an authentication request may have been left open)";
const char kNoMountPoint[] = "udisks2 says %1 is already mounted but names no mount point";

// The D-Bus errors that mean nobody answers for the service.
bool isMissingService(const QString& errorName)
{
    static const QStringList names = {
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
        QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
        QStringLiteral("org.freedesktop.DBus.Error.Spawn.ServiceNotFound"),
    };
    return names.contains(errorName);
}

VolumeMounter::Result resultOf(const QDBusError& error)
{
    VolumeMounter::Result r;
    r.message = error.message().isEmpty() ? error.name() : error.message();
    if (error.name() == QLatin1String(kErrorBusy))
        r.outcome = VolumeMounter::Outcome::Busy;
    else if (isMissingService(error.name()))
        r.outcome = VolumeMounter::Outcome::NoService;
    else
        r.outcome = VolumeMounter::Outcome::Failed;
    return r;
}

VolumeMounter::Result failed(const char* format, const QString& what)
{
    VolumeMounter::Result r;
    r.outcome = VolumeMounter::Outcome::Failed;
    r.message = QString::fromLatin1(format).arg(what);
    return r;
}

// The volume's objects as udisks2 lists them.
struct BlockObject {
    QString path; // empty when no block object has the device
    bool hasFilesystem = false;
    QString idType;           // "vfat", ...
    QString drivePath;        // empty or "/" when the volume has no drive
    bool canPowerOff = false; // the drive's CanPowerOff
    QString mountPoint;       // the first of the file system's MountPoints
};

QString deviceText(const QVariant& value)
{
    QByteArray bytes = value.toByteArray();
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    return QString::fromUtf8(bytes);
}

// The first entry of a MountPoints property (an array of byte strings).
QString firstMountPoint(const QVariant& value)
{
    QList<QByteArray> points;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> points;
    else
        points = value.value<QList<QByteArray>>();
    return points.isEmpty() ? QString() : deviceText(points.first());
}

BlockObject findBlock(const ManagedObjects& objects, const QString& device)
{
    BlockObject found;
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        const auto block = it.value().constFind(QLatin1String(kBlock));
        if (block == it.value().constEnd() || deviceText(block->value(QStringLiteral("Device"))) != device)
            continue;
        found.path = it.key().path();
        found.hasFilesystem = it.value().contains(QLatin1String(kFilesystem));
        found.mountPoint =
            firstMountPoint(it.value().value(QLatin1String(kFilesystem)).value(QStringLiteral("MountPoints")));
        found.idType = block->value(QStringLiteral("IdType")).toString();
        found.drivePath = block->value(QStringLiteral("Drive")).value<QDBusObjectPath>().path();
        const InterfaceProperties drive = objects.value(QDBusObjectPath(found.drivePath));
        found.canPowerOff = drive.value(QLatin1String(kDrive)).value(QStringLiteral("CanPowerOff")).toBool();
        break;
    }
    return found;
}

class UDisks2Mounter : public VolumeMounter {
public:
    UDisks2Mounter()
    {
        qDBusRegisterMetaType<InterfaceProperties>();
        qDBusRegisterMetaType<ManagedObjects>();
    }

    void mount(const QString& blockDevice, QObject* context, Callback done) override
    {
        withBlock(blockDevice, context, done, [this, blockDevice, context, done](const BlockObject& block) {
            if (!block.hasFilesystem)
                return done(failed(kNoFilesystem, blockDevice));
            QVariantMap options = interactiveOptions();
            // What desktops ask for FAT: write each file out at once, so a
            // drive pulled without an unmount loses as little as can be.
            if (block.idType == QLatin1String("vfat") || block.idType == QLatin1String("msdos"))
                options.insert(QStringLiteral("options"), QStringLiteral("flush"));
            call(block.path, kFilesystem, QStringLiteral("Mount"), options, context,
                 [this, blockDevice, context, done](const Result& r) {
                     if (r.outcome != Outcome::Done || !r.alreadyDone)
                         return done(r);
                     // Mounted meanwhile by someone else: udisks2 answers
                     // AlreadyMounted, and its object list names the place.
                     withBlock(blockDevice, context, done, [blockDevice, done, r](const BlockObject& now) {
                         Result mounted = r;
                         mounted.mountPoint = now.mountPoint;
                         done(now.mountPoint.isEmpty() ? failed(kNoMountPoint, blockDevice) : mounted);
                     });
                 });
        });
    }

    void unmount(const QString& blockDevice, QObject* context, Callback done) override
    {
        withBlock(blockDevice, context, done, [this, blockDevice, context, done](const BlockObject& block) {
            if (!block.hasFilesystem)
                return done(failed(kNoFilesystem, blockDevice));
            call(block.path, kFilesystem, QStringLiteral("Unmount"), interactiveOptions(), context, done);
        });
    }

    void powerOff(const QString& blockDevice, QObject* context, Callback done) override
    {
        withBlock(blockDevice, context, done, [this, blockDevice, context, done](const BlockObject& block) {
            // A volume without a drive object (a loop device: Drive is "/")
            // has nothing to power off.
            if (block.drivePath.isEmpty() || block.drivePath == QLatin1String("/") || !block.canPowerOff) {
                Result r;
                r.outcome = Outcome::NotSupported;
                return done(r);
            }
            call(block.drivePath, kDrive, QStringLiteral("PowerOff"), interactiveOptions(), context, done);
        });
    }

private:
    static QVariantMap interactiveOptions() { return {{QStringLiteral("auth.no_user_interaction"), false}}; }

    // The system bus, once withBus has connected it (QtDBus keeps the
    // connection).
    static QDBusConnection bus() { return QDBusConnection::systemBus(); }

    // Runs `then` with an empty text once the system bus is connected, or
    // with why it is not. The first use connects on a thread of its own: a
    // bus that takes the connection and never answers would hold the caller
    // for the bus library's whole time-out, or for good. A request waits
    // for the connection kBusWaitMs at most. A failed connection is tried
    // again at the next use.
    using BusThen = std::function<void(const QString& busError)>;
    void withBus(BusThen then)
    {
        if (m_busConnected)
            return then(QString());
        const quint64 ticket = ++m_lastTicket;
        m_busWaiting.insert(ticket, std::move(then));
        QTimer::singleShot(kBusWaitMs, this, [this, ticket] {
            const BusThen late = m_busWaiting.take(ticket);
            if (late)
                late(QString::fromLatin1(kBusSilent).arg(kBusWaitMs / 1000));
        });
        if (m_busConnecting)
            return; // a connection is under way
        m_busConnecting = true;
        auto error = std::make_shared<QString>();
        QThread* thread = QThread::create([error] {
            const QDBusConnection connection = QDBusConnection::systemBus();
            if (!connection.isConnected()) {
                const QDBusError why = connection.lastError();
                *error = why.message().isEmpty() ? QString::fromLatin1(kNotConnected) : why.message();
            }
        });
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        connect(thread, &QThread::finished, this, [this, error] {
            m_busConnecting = false;
            m_busConnected = error->isEmpty();
            const QMap<quint64, BusThen> waiting = m_busWaiting;
            m_busWaiting.clear();
            for (const BusThen& next : waiting)
                next(*error);
        });
        thread->start();
    }

    // Answers `done` later on `context`'s thread.
    static void answerLater(QObject* context, const Callback& done, const Result& result)
    {
        QTimer::singleShot(0, context, [done, result] { done(result); });
    }

    // Looks the volume up in udisks2's object list, then runs `next` with it.
    void withBlock(const QString& blockDevice, QObject* context, const Callback& done,
                   std::function<void(const BlockObject&)> next)
    {
        QPointer<QObject> alive(context);
        withBus([this, blockDevice, alive, done, next](const QString& busError) {
            if (!alive)
                return;
            if (!busError.isEmpty()) {
                Result r;
                r.outcome = Outcome::NoService;
                r.message = QString::fromLatin1(kNoSystemBus).arg(busError);
                return answerLater(alive, done, r);
            }
            lookUpBlock(blockDevice, alive, done, next);
        });
    }

    void lookUpBlock(const QString& blockDevice, QObject* context, const Callback& done,
                     const std::function<void(const BlockObject&)>& next)
    {
        QDBusConnection connection = bus();
        // A link such as /dev/disk/by-label/... is looked up by its device.
        const QString canonical = QFileInfo(blockDevice).canonicalFilePath();
        const QString device = canonical.isEmpty() ? blockDevice : canonical;
        QDBusMessage msg =
            QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kManagerPath),
                                           QLatin1String(kObjectManager), QStringLiteral("GetManagedObjects"));
        auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(msg, kLookupTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, context,
                [watcher, device, done, next](QDBusPendingCallWatcher*) {
                    watcher->deleteLater();
                    QDBusPendingReply<ManagedObjects> reply = *watcher;
                    if (reply.isError())
                        return done(resultOf(reply.error()));
                    const BlockObject block = findBlock(reply.value(), device);
                    if (block.path.isEmpty())
                        return done(failed(kNoBlockObject, device));
                    next(block);
                });
        connect(context, &QObject::destroyed, watcher, &QObject::deleteLater);
    }

    void call(const QString& path, const char* interface, const QString& method, const QVariantMap& options,
              QObject* context, const Callback& done)
    {
        QDBusMessage msg =
            QDBusMessage::createMethodCall(QLatin1String(kService), path, QLatin1String(interface), method);
        msg << options;
        msg.setInteractiveAuthorizationAllowed(true);
        auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(msg, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done](QDBusPendingCallWatcher*) {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            Result r;
            r.outcome = Outcome::Done;
            if (reply.type() == QDBusMessage::ErrorMessage) {
                const QDBusError error(reply);
                // Already as asked: mounted (the mount point is found by
                // the caller), or not mounted when an unmount was asked.
                const QString name = error.name();
                if (name == QLatin1String(kErrorAlreadyMounted) || name == QLatin1String(kErrorNotMounted)) {
                    r.alreadyDone = true;
                    return done(r);
                }
                if (name == QLatin1String(kErrorNoReply) || name == QLatin1String(kErrorTimeout))
                    return done(failed(kNoAnswer, QString::number(kCallTimeoutMs / 60000)));
                return done(resultOf(error));
            }
            if (!reply.arguments().isEmpty())
                r.mountPoint = reply.arguments().constFirst().toString();
            done(r);
        });
        connect(context, &QObject::destroyed, watcher, &QObject::deleteLater);
    }

    bool m_busConnected = false;
    bool m_busConnecting = false;
    quint64 m_lastTicket = 0;
    QMap<quint64, BusThen> m_busWaiting; // by ticket: in the order asked
};

} // namespace

std::unique_ptr<VolumeMounter> VolumeMounter::create()
{
    return std::make_unique<UDisks2Mounter>();
}
