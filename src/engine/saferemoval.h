#pragma once
// Removes the drive safely: everything written to it is made durable, each of
// its volumes is unmounted through the disk service, and the drive is powered
// off where the service allows it; the user is then told that the drive can
// be switched or pulled. A volume in use stays mounted and the user is told
// why; so does any other failure.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class VolumeMounter;

class SafeRemoval : public QObject {
    Q_OBJECT
public:
    struct Volume {
        QString root;     // mount point, as the watcher reports it
        QString deviceId; // as the disk service knows it (UsbVolume::deviceId)
    };

    SafeRemoval(VolumeMounter* mounter, QObject* parent);

    // Starts the removal of these volumes (of one drive). False, with
    // nothing done, while a removal runs or when there is no volume.
    bool start(const QList<Volume>& volumes);
    bool isRunning() const { return m_running; }
    // Tells whether a volume (by its block device) is mounted now: the drive
    // is said to be safe only when none of its volumes is, at that moment.
    void setMountCheck(std::function<bool(const QString& deviceId)> isMounted) { m_isMounted = std::move(isMounted); }

signals:
    // These volumes are no longer mounted (the user removed them).
    void unmounted(const QStringList& blockDevices);
    // The removal ended; `bRemoved` when the drive may now be switched or
    // pulled. The message tells the user either way.
    void finished(bool bRemoved, int iMsgType, QString msgText);

private:
    void unmountNext();
    void powerOff();
    void finish(bool removed, int type, const QString& text);

    VolumeMounter* m_mounter;
    QList<Volume> m_volumes;
    int m_next = 0; // the volume to unmount next
    bool m_running = false;
    std::function<bool(const QString&)> m_isMounted;
};
