/*
 * Takes a drive's volumes through four stages: flushing on a worker thread, unmounting one after
 * another, powering off, and a last look at whether something mounted them again. Each stage
 * starts the next one from its callback, and the outcome is reported through finish(), which also
 * makes the object ready for another start(). m_volumes and m_next carry the state between
 * callbacks, while the worker works on copies and hands its result back through a shared Flushed.
 * The first failed flush or unmount ends the chain, and volumes unmounted before it are not
 * mounted again.
 */
#include "engine/saferemoval.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtlog.h"
#include "platform/durability.h"
#include "platform/volumemounter.h"

#include <QThread>
#include <QTimer>
#include <memory>

namespace {
const char kStarting[] = "Vudived Ezarovaza File : safe removal of the drive %s";
const char kSyncFailed[] = "Vudived Ezarovaza File : safe removal: flushing %s failed: %s";
const char kUnmountFailed[] = "Vudived Ezarovaza File : safe removal: udisks2 did not unmount %s: %s";
const char kPowerOffFailed[] = "Vudived Ezarovaza File : safe removal: udisks2 did not power off %s: %s";
const char kRemoved[] = "Vudived Ezarovaza File : safe removal done";
const char kNoThread[] = "no thread could be started for the flush";
const char kMountedAgain[] = "Vudived Ezarovaza File : safe removal: %s is mounted again";

const char kMsgSafe[] = "The drive can now be safely switched over or pulled out";
const char kMsgSafeNoPowerOff[] =
    "The drive can now be safely switched over or pulled out (it was unmounted but could not be powered off: %1)";
const char kMsgSyncFailed[] = "The drive was not removed: its data could not be written out (%1). It stays mounted";
const char kMsgNoDevice[] = "The drive was not removed: the system does not tell which device holds %1";
const char kMsgBusy[] = "The drive is in use (a file on it is open in another program) and stays mounted. "
                        "Close that file and try again (%1)";
const char kMsgMountedAgain[] = "The drive is not safe to pull out: %1 was mounted again while it was being removed";
const char kMsgUnmountFailed[] = "The drive was not removed: udisks2 could not unmount it (%1). It stays mounted";

using Outcome = VolumeMounter::Outcome;
using VCF = VirtualClipboardFile;
} // namespace

SafeRemoval::SafeRemoval(VolumeMounter* mounter, QObject* parent) : QObject(parent), m_mounter(mounter) {}

bool SafeRemoval::start(const QList<Volume>& volumes)
{
    // m_running stays set until finish(), so removals never overlap. Refusing an empty list here
    // is what allows first() to be called below and in powerOff().
    if (m_running || volumes.isEmpty())
        return false;
    m_running = true;
    m_volumes = volumes;
    m_next = 0;
    LOG_INFO(kStarting, qPrintable(volumes.first().root));
    // Durable first: once unmounted nothing more can be flushed, and a
    // refused unmount must not leave data in the page cache either. The
    // thread owns copies of what it needs: it may outlive this object (the
    // program ends while a drive still writes its cache out).
    auto flushed = std::make_shared<Flushed>();
    // The function is copied, so a setFlush() during a removal takes effect only with the next
    // one.
    const Flush flush = m_flush ? m_flush : Flush(&Durability::syncFileSystem);
    QThread* thread = QThread::create([flushed, volumes, flush] { *flushed = flushAll(volumes, flush); });
    // With this object as context the slot runs on its thread, and is dropped if the object is
    // gone by then. The worker writes the result before finished is emitted, so it is read without
    // a lock.
    connect(thread, &QThread::finished, this, [this, flushed] { onFlushed(*flushed); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    // A thread that did not start never emits finished, so neither the result nor deleteLater
    // would come. Both states are tested because a quick flush may have ended already.
    if (!thread->isRunning() && !thread->isFinished()) {
        // The system gave no thread: nothing was flushed.
        delete thread;
        flushed->kind = Flushed::Kind::SyncFailed;
        flushed->root = volumes.first().root;
        flushed->error = QString::fromLatin1(kNoThread);
        // Posted instead of called, so that start() returns true before finished is emitted, as it
        // does when the thread runs.
        QTimer::singleShot(0, this, [this, flushed] { onFlushed(*flushed); });
    }
    return true;
}

SafeRemoval::Flushed SafeRemoval::flushAll(const QList<Volume>& volumes, const Flush& flush)
{
    Flushed flushed;
    // All volumes are gone through before the first unmount: if the second of two names no device,
    // neither is unmounted. root is set first, so that a failure names its volume.
    for (const Volume& v : volumes) {
        flushed.root = v.root;
        if (!flush(v.root, &flushed.error)) {
            flushed.kind = Flushed::Kind::SyncFailed;
            return flushed;
        }
        if (v.deviceId.isEmpty()) {
            flushed.kind = Flushed::Kind::NoDevice;
            return flushed;
        }
    }
    flushed.kind = Flushed::Kind::Done;
    return flushed;
}

void SafeRemoval::onFlushed(const Flushed& flushed)
{
    switch (flushed.kind) {
    case Flushed::Kind::SyncFailed:
        LOG_ERROR(kSyncFailed, qPrintable(flushed.root), qPrintable(flushed.error));
        finish(false, VCF::MSG_ERROR, QString::fromLatin1(kMsgSyncFailed).arg(flushed.error));
        return;
    case Flushed::Kind::NoDevice:
        finish(false, VCF::MSG_ERROR, QString::fromLatin1(kMsgNoDevice).arg(flushed.root));
        return;
    case Flushed::Kind::Done: break;
    }
    unmountNext();
}

void SafeRemoval::unmountNext()
{
    // With two volumes m_next goes 0, 1, 2, and at 2 the drive is powered off.
    if (m_next >= m_volumes.size()) {
        powerOff();
        return;
    }
    const Volume volume = m_volumes.at(m_next);
    m_mounter->unmount(volume.deviceId, this, [this, volume](const VolumeMounter::Result& r) {
        // This ends the removal at the volume that failed; the later ones are not tried. A busy
        // volume is only a warning, since the user can close the file and start again.
        if (r.outcome != Outcome::Done) {
            LOG_WARNING(kUnmountFailed, qPrintable(volume.deviceId), qPrintable(r.message));
            const char* text = r.outcome == Outcome::Busy ? kMsgBusy : kMsgUnmountFailed;
            finish(false, r.outcome == Outcome::Busy ? VCF::MSG_WARNING : VCF::MSG_ERROR,
                   QString::fromLatin1(text).arg(r.message));
            return;
        }
        emit unmounted({volume.deviceId});
        // Advanced only after a successful unmount, and before the call below, which reads it to
        // pick the next volume.
        ++m_next;
        unmountNext();
    });
}

void SafeRemoval::powerOff()
{
    // The volumes belong to one drive, so the first one's device is enough to name it.
    const QString device = m_volumes.first().deviceId;
    m_mounter->powerOff(device, this, [this, device](const VolumeMounter::Result& r) {
        // The mount check may still read a state from before the unmounts, so it is refreshed
        // first. The result is captured by value because the refresh may answer after this
        // callback has returned.
        if (m_refresh)
            m_refresh(this, [this, device, r] { judgePowerOff(device, r); });
        else
            judgePowerOff(device, r);
    });
}

void SafeRemoval::judgePowerOff(const QString& device, const VolumeMounter::Result& r)
{
    // Safe only when no volume of the drive is mounted at this moment
    // (something may have mounted it again since it was unmounted).
    for (const Volume& v : qAsConst(m_volumes)) {
        // Asked before the power-off result is looked at: a volume mounted again makes the removal
        // fail even if the power-off succeeded. Without a mount check the result alone decides.
        if (m_isMounted && m_isMounted(v.deviceId)) {
            LOG_WARNING(kMountedAgain, qPrintable(v.deviceId));
            finish(false, VCF::MSG_ERROR, QString::fromLatin1(kMsgMountedAgain).arg(v.deviceId));
            // The loop must be left at once, because finish() has cleared the list it walks.
            return;
        }
    }
    // Unmounted and flushed, the drive is safe to pull even when it
    // stays powered.
    if (r.outcome == Outcome::Done || r.outcome == Outcome::NotSupported) {
        LOG_INFO("%s", kRemoved);
        finish(true, VCF::MSG_INFO, QString::fromLatin1(kMsgSafe));
        return;
    }
    LOG_WARNING(kPowerOffFailed, qPrintable(device), qPrintable(r.message));
    finish(true, VCF::MSG_INFO, QString::fromLatin1(kMsgSafeNoPowerOff).arg(r.message));
}

void SafeRemoval::finish(bool removed, int type, const QString& text)
{
    // The state is reset before the signal, so that a slot called directly by it can already start
    // another removal.
    m_running = false;
    m_volumes.clear();
    emit finished(removed, type, text);
}
