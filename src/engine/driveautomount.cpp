/*
 * Asks the volume mounter to mount each reported device that is not held off, and turns the
 * answers into log lines, the mounted signal or a warning. The held-off set carries a safe removal
 * over to later reports until a new arrival empties it. Each report that gets past the preference
 * takes a round number, which its callbacks hand to tellOnce.
 */
#include "engine/driveautomount.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "platform/volumemounter.h"

namespace {
const char kAutomountOff[] =
    "Vudived Ezarovaza File : the drive's volume is not mounted and automatic mounting is switched off";
const char kHeldOff[] = "Vudived Ezarovaza File : %s was removed safely, it is not mounted again";
const char kAsking[] = "Vudived Ezarovaza File : the drive's volume %s is not mounted, asking udisks2 to mount it";
const char kMounted[] = "Vudived Ezarovaza File : udisks2 mounted %s on %s";
const char kNotMounted[] = "Vudived Ezarovaza File : udisks2 did not mount %s: %s";

const char kMsgRefused[] = "The drive is attached but not mounted: udisks2 refused to mount %1 (%2)";
const char kMsgNoService[] =
    "The drive is attached but not mounted: udisks2, which would mount it, cannot be reached (%1)";
} // namespace

DriveAutomount::DriveAutomount(VolumeMounter* mounter, QObject* parent) : QObject(parent), m_mounter(mounter) {}

void DriveAutomount::holdOff(const QStringList& blockDevices)
{
    for (const QString& device : blockDevices)
        m_heldOff.insert(device);
}

void DriveAutomount::onDriveNotMounted(const QStringList& blockDevices, bool bNewArrival)
{
    // Done before the preference is read, so a new arrival ends the hold even while automatic
    // mounting is off.
    if (bNewArrival)
        m_heldOff.clear();
    if (!readPref(prefs().usbAutomount)) {
        LOG_INFO("%s", kAutomountOff);
        return;
    }
    // The first round is 1, so it differs from the initial m_toldRound of 0 and can be told.
    const int round = ++m_round;
    for (const QString& device : blockDevices) {
        if (m_heldOff.contains(device)) {
            LOG_INFO(kHeldOff, qPrintable(device));
            continue;
        }
        LOG_INFO(kAsking, qPrintable(device));
        // The round is captured by value: an answer keeps the number of its own report after a
        // later one raises m_round.
        m_mounter->mount(device, this, [this, device, round](const VolumeMounter::Result& r) {
            if (r.outcome == VolumeMounter::Outcome::Done) {
                LOG_INFO(kMounted, qPrintable(device), qPrintable(r.mountPoint));
                emit mounted();
                return;
            }
            LOG_WARNING(kNotMounted, qPrintable(device), qPrintable(r.message));
            if (r.outcome == VolumeMounter::Outcome::NoService)
                tellOnce(round, QString::fromLatin1(kMsgNoService).arg(r.message));
            else
                tellOnce(round, QString::fromLatin1(kMsgRefused).arg(device, r.message));
        });
    }
}

void DriveAutomount::tellOnce(int round, const QString& text)
{
    // With two devices refused in round 3, the first sets m_toldRound to 3 and warns, the second
    // returns here.
    if (m_toldRound == round)
        return;
    m_toldRound = round;
    emit customMessage(VirtualClipboardFile::MSG_WARNING, text);
}
