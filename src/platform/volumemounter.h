#pragma once
// The system's disk service, asked on behalf of the user: mount a volume that
// nobody mounted, unmount one and power its drive off for a safe removal.
// The service may first ask the user to authenticate, so every answer comes
// later through a callback; nothing here blocks the caller's thread.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class VolumeMounter : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Done,         // carried out
        Busy,         // the volume is in use (a file open elsewhere); it stays mounted
        NotSupported, // the drive cannot be powered off; nothing was asked
        NoService,    // no disk service (or no system bus) to ask
        Failed,       // the service refused or failed; `message` says why
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        QString message;    // the service's own error text; empty when done
        QString mountPoint; // mount(): where the volume now is
        // Done because it already was so (mounted by someone else, or no
        // longer mounted); the service carried nothing out.
        bool alreadyDone = false;
    };
    using Callback = std::function<void(const Result&)>;

    explicit VolumeMounter(QObject* parent = nullptr) : QObject(parent) {}
    ~VolumeMounter() override = default;

    // `deviceId` names the volume as UsbVolume::deviceId does ("/dev/sdb1"
    // on Linux, "E:" on Windows). Each call answers once through `done`, on the thread of
    // `context` and never before it returns; not at all when `context` or
    // the mounter is destroyed first.
    virtual void mount(const QString& deviceId, QObject* context, Callback done) = 0;
    virtual void unmount(const QString& deviceId, QObject* context, Callback done) = 0;
    // Powers off the drive that holds the volume, where the service says the
    // drive can be powered off (NotSupported otherwise).
    virtual void powerOff(const QString& deviceId, QObject* context, Callback done) = 0;

    // The udisks2 service on the system bus (DBUS_SYSTEM_BUS_ADDRESS, when
    // set, names the bus).
    static std::unique_ptr<VolumeMounter> create();
};
