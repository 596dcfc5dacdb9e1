// The autorun policy of the virtual drive: the machine-wide Explorer value
// "NoDriveAutoRun", a bit mask over drive letters.
#include "frame/cqtlog.h"
#include "platform/nativesettings.h"
#include "winusbhandler/autorunmask.h"
#include "winusbhandler/winusbhandler.h"

namespace {

const char kExplorerPolicyKey[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char kNoDriveAutoRun[] = "NoDriveAutoRun";

const char kNoDriveLetter[] =
    "Autorun : drive \"%s\" does not begin with a drive letter A-Z, autorun policy left unchanged";
const char kRootWithoutLetter[] =
    "Autorun : the virtual drive's root \"%s\" has no drive letter, nothing to switch off";
const char kWriteFailed[] = "Autorun : cannot write NoDriveAutoRun = %u to %s";

QString policyKey()
{
    return QString::fromLatin1(kExplorerPolicyKey);
}

QString valueName()
{
    return QString::fromLatin1(kNoDriveAutoRun);
}

} // namespace

// Reads the stored mask afresh on each call. A missing or unreadable value counts as 0, so autorun
// is then reported as still on. For "e:\" and a stored 20 the letters are "CE", which contain "E",
// so the result is true.
bool WinUSBHandler::isAutorunDisabled(const QString& drive)
{
    // A root without a drive letter (a mount point on Linux) has no per-letter
    // autorun that could be switched off.
    const int bit = autorunDriveBit(drive);
    if (bit < 0)
        return true;
    const std::unique_ptr<NativeSettings> settings = NativeSettings::create();
    const quint32 mask = autorunMaskFromValue(settings->value(policyKey(), valueName()));
    return autorunDisabledLetters(mask).contains(drive.at(0).toUpper());
}

void WinUSBHandler::disableAutorun(const QString& drive)
{
    const int bit = autorunDriveBit(drive);
    // Tested before isAutorunDisabled(), which returns true for such a drive and would end the
    // method without the warning.
    if (bit < 0) {
        const QByteArray text = drive.toUtf8();
        LOG_WARNING(kNoDriveLetter, text.constData());
        return;
    }
    if (isAutorunDisabled(drive))
        return;
    const std::unique_ptr<NativeSettings> settings = NativeSettings::create();
    quint32 mask = 0;
    if (settings->contains(policyKey(), valueName()))
        mask = autorunMaskFromValue(settings->value(policyKey(), valueName()));
    // Adds this drive's bit and keeps those of the others: with 4 stored (C), switching off E adds
    // 16 and writes 20. Writing the bit alone would switch autorun back on for C.
    mask |= (1u << bit);
    // The key is machine-wide, and on Windows writing it normally takes elevated rights. A failure
    // is only logged; the caller gets no result.
    if (!settings->setValue(policyKey(), valueName(), QVariant(static_cast<uint>(mask)))) {
        const QByteArray file = settings->fileForKey(policyKey()).toUtf8();
        LOG_ERROR(kWriteFailed, static_cast<unsigned int>(mask), file.constData());
    }
}

// An empty name means the virtual drive, which is looked up first; a given name goes straight to
// disableAutorun().
void WinUSBHandler::disableAutorunForDrive(const QString& drive)
{
    QString target = drive;
    if (target.isEmpty()) {
        WinUSBHandler* watcher = instance();
        // The order matters: the identifiers tell which drive is the virtual one, the scan uses
        // them, and the paths are its result. The scan is the immediate one because the paths are
        // read on the next lines.
        watcher->loadIdentifiers();
        watcher->refreshDrivesNow();
        QStringList paths;
        watcher->getDevicePaths(&paths);
        if (paths.isEmpty())
            return;
        target = paths.first();
        // A mount point has no per-letter autorun: nothing to switch off.
        if (autorunDriveBit(target) < 0) {
            const QByteArray text = target.toUtf8();
            // Logged as information and ended here, because a mount point is a normal root for a
            // drive that was looked up. Passed on, it would be logged as a warning by
            // disableAutorun().
            LOG_INFO(kRootWithoutLetter, text.constData());
            return;
        }
    }
    disableAutorun(target);
}
