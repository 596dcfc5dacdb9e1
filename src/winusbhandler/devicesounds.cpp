/*
 * Moves two sound paths between registry values: disabling copies each current path to its saved
 * key and then empties the current one, and enabling copies back what was saved. Nothing is
 * remembered in the process, so the saved keys alone carry the paths from one call to the next.
 */
#include "winusbhandler/devicesounds.h"
#include "platform/nativesettings.h"

#include <QString>
#include <memory>

namespace DeviceSounds {
namespace {
const char kSoundConnectCurrent[] = "HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\.Default\\DeviceConnect\\.Current";
const char kSoundConnectSaved[] = "HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\.Default\\DeviceConnect\\.Def2";
const char kSoundDisconnectCurrent[] =
    "HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\.Default\\DeviceDisconnect\\.Current";
const char kSoundDisconnectSaved[] = "HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\.Default\\DeviceDisconnect\\.Def2";
} // namespace

void apply(bool disabled)
{
    std::unique_ptr<NativeSettings> reg = NativeSettings::create();
    const QString connectCurrent = QString::fromLatin1(kSoundConnectCurrent);
    const QString connectSaved = QString::fromLatin1(kSoundConnectSaved);
    const QString disconnectCurrent = QString::fromLatin1(kSoundDisconnectCurrent);
    const QString disconnectSaved = QString::fromLatin1(kSoundDisconnectSaved);
    if (disabled) {
        // Keep the user's sound files, never overwriting a saved copy with an
        // already emptied value.
        const QString c = reg->value(connectCurrent, QString()).toString();
        if (!c.isEmpty())
            reg->setValue(connectSaved, QString(), c);
        const QString d = reg->value(disconnectCurrent, QString()).toString();
        if (!d.isEmpty())
            reg->setValue(disconnectSaved, QString(), d);
        // Emptying comes after both copies, because the current values are the source that was
        // just saved.
        reg->setValue(connectCurrent, QString(), QString());
        reg->setValue(disconnectCurrent, QString(), QString());
    } else {
        // A sound with no saved copy keeps its current value, so enabling before anything was
        // saved writes nothing for it. The saved copy stays in place after the restore.
        if (reg->contains(connectSaved, QString()))
            reg->setValue(connectCurrent, QString(), reg->value(connectSaved, QString()));
        if (reg->contains(disconnectSaved, QString()))
            reg->setValue(disconnectCurrent, QString(), reg->value(disconnectSaved, QString()));
    }
}

} // namespace DeviceSounds
