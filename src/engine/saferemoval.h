#pragma once
// Removes the drive safely: everything written to it is made durable, each of
// its volumes is unmounted through the disk service, and the drive is powered
// off where the service allows it; the user is then told that the drive can
// be switched or pulled. A volume in use stays mounted and the user is told
// why; so does any other failure. The flush runs on a thread of its own (a
// drive may take seconds to write its cache out); the disk service answers
// later anyway, so nothing of the removal waits on the caller's thread.
#include "platform/volumemounter.h"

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
    // Writes out everything written to the file system that holds `root`;
    // false, with `error` set, when that failed. Called on the flush's own
    // thread.
    using Flush = std::function<bool(const QString& root, QString* error)>;

    SafeRemoval(VolumeMounter* mounter, QObject* parent);

    // Starts the removal of these volumes (of one drive). False, with
    // nothing done, while a removal runs or when there is no volume.
    bool start(const QList<Volume>& volumes);
    bool isRunning() const { return m_running; }
    // Tells whether a volume (by its block device) is mounted now: the drive
    // is said to be safe only when none of its volumes is, at that moment.
    void setMountCheck(std::function<bool(const QString& deviceId)> isMounted) { m_isMounted = std::move(isMounted); }
    // Brings what the mount check reads up to date, then calls `done`
    // (later, unless `context` is gone). Without it the check is made at once.
    using MountRefresh = std::function<void(QObject* context, std::function<void()> done)>;
    void setMountRefresh(MountRefresh refresh) { m_refresh = std::move(refresh); }
    // How the volumes are flushed: Durability::syncFileSystem unless set.
    void setFlush(Flush flush) { m_flush = std::move(flush); }

signals:
    // These volumes are no longer mounted (the user removed them).
    void unmounted(const QStringList& blockDevices);
    // The removal ended; `bRemoved` when the drive may now be switched or
    // pulled. The message tells the user either way.
    void finished(bool bRemoved, int iMsgType, QString msgText);

private:
    // What the flush found: all written out, or the first volume that
    // could not be flushed or names no device.
    struct Flushed {
        enum class Kind { Done, SyncFailed, NoDevice } kind = Kind::Done;
        QString root;
        QString error;
    };
    static Flushed flushAll(const QList<Volume>& volumes, const Flush& flush);
    void onFlushed(const Flushed& flushed);
    void unmountNext();
    void powerOff();
    void judgePowerOff(const QString& device, const VolumeMounter::Result& r);
    void finish(bool removed, int type, const QString& text);

    VolumeMounter* m_mounter;
    QList<Volume> m_volumes;
    int m_next = 0; // the volume to unmount next
    bool m_running = false;
    std::function<bool(const QString&)> m_isMounted;
    MountRefresh m_refresh;
    Flush m_flush;
};
