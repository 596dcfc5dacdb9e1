/*
 * Decides which way transfers may go and whether pasted files come from a checked local copy, each
 * from a machine-wide value and the user's preference. A machine-wide direction settles the matter
 * alone. The machine-wide copy value can only add the requirement: when it is 0, the user's
 * preference still counts.
 */
#include "engine/transferpolicy.h"

#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "platform/nativesettings.h"

#include <QMutex>

namespace {

const char kMachineKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvale\\Zaduzevov Ozirudo";
const char kMachineValue[] = "TransferDirection";
const char kLocalCopyValue[] = "PasteVerifiedCopy";
const char kBadMachineValue[] = "Machine-wide TransferDirection is not 0, 1, 2 or 3; transfers are off";
const char kUnreadableMachine[] = "Machine-wide TransferDirection cannot be read (%1); transfers are off";
const char kBadUserValue[] = "general.app.transfer_direction is not 0, 1, 2 or 3; transfers go both ways";

// Indexed by the number of a TransferDirection, so the order must match the enum.
const char* const kDirectionTexts[] = {"both ways", "send only", "receive only", "off"};
const char kDescribe[] = "Transfers: %1";
const char kDescribeMachine[] = "Transfers: %1 (set by the administrator)";

// Accepts 0 to 3 with blanks around it, so " 2 " gives ReceiveOnly. On anything else it leaves the
// target alone, and the caller picks the fallback.
bool toDirection(const QVariant& value, TransferDirection* out)
{
    bool ok = false;
    const int n = value.toString().trimmed().toInt(&ok);
    if (!ok || n < 0 || n > 3)
        return false;
    *out = static_cast<TransferDirection>(n);
    return true;
}

// The same trouble is logged once, not at every copy and paste; it is
// logged again once it went away and came back.
void logOnce(const QString& problem)
{
    static QMutex mutex;
    static QString last;
    QMutexLocker lock(&mutex);
    if (problem == last)
        return;
    // An empty problem is remembered but not logged: the sequence A, A, empty, A logs A twice.
    last = problem;
    if (!problem.isEmpty())
        LOG_WARNING("%s", qPrintable(problem));
}

} // namespace

bool TransferPolicy::maySend() const
{
    return direction == TransferDirection::Both || direction == TransferDirection::SendOnly;
}

bool TransferPolicy::mayReceive() const
{
    return direction == TransferDirection::Both || direction == TransferDirection::ReceiveOnly;
}

TransferPolicy TransferPolicy::current()
{
    const std::unique_ptr<NativeSettings> store = NativeSettings::create();
    return current(*store);
}

bool TransferPolicy::pasteFromLocalCopy()
{
    return localCopyRequired() || readPref(prefs().pasteVerifiedCopy);
}

bool TransferPolicy::localCopyRequired()
{
    const std::unique_ptr<NativeSettings> store = NativeSettings::create();
    return localCopyRequired(*store);
}

bool TransferPolicy::localCopyRequired(const NativeSettings& store)
{
    const NativeSettings::Lookup machine = store.lookup(machineKey(), QString::fromLatin1(kLocalCopyValue));
    if (machine.state == NativeSettings::Lookup::Missing)
        return false;
    // A value there that cannot be used is the stricter choice.
    bool ok = false;
    const int n = machine.value.toString().trimmed().toInt(&ok);
    // Only a readable 0 lifts the requirement; 1, -1, "yes" and an unreadable value all keep it.
    return machine.state == NativeSettings::Lookup::Unreadable || !ok || n != 0;
}

TransferPolicy TransferPolicy::current(const NativeSettings& store)
{
    TransferPolicy policy;
    const NativeSettings::Lookup machine = store.lookup(machineKey(), machineValueName());
    if (machine.state != NativeSettings::Lookup::Missing) {
        // Set before the value is judged, so that describe() names the administrator even when an
        // unusable value turned transfers off.
        policy.machineWide = true;
        // An administrator's value that cannot be read, or a policy file that
        // cannot, is taken as the most restrictive value rather than as
        // "both ways" or as the user's own choice.
        if (machine.state == NativeSettings::Lookup::Unreadable) {
            policy.problem = QString::fromLatin1(kUnreadableMachine).arg(machine.problem);
            policy.direction = TransferDirection::Off;
        } else if (!toDirection(machine.value, &policy.direction)) {
            policy.problem = QString::fromLatin1(kBadMachineValue);
            policy.direction = TransferDirection::Off;
        }
        if (!policy.problem.isEmpty())
            logOnce(policy.problem);
        return policy;
    }
    // No machine-wide value is present now, so the remembered problem is cleared and will be
    // logged if it returns.
    logOnce(QString());
    if (!toDirection(readPref(prefs().transferDirection), &policy.direction)) {
        LOG_WARNING("%s", kBadUserValue);
        // A bad preference falls back to the open choice, unlike a bad machine-wide value: 7 means
        // Both here, but Off there.
        policy.direction = TransferDirection::Both;
    }
    return policy;
}

QString TransferPolicy::machineKey()
{
    return QString::fromLatin1(kMachineKey);
}

QString TransferPolicy::machineValueName()
{
    return QString::fromLatin1(kMachineValue);
}

QString TransferPolicy::text(TransferDirection direction)
{
    const int n = static_cast<int>(direction);
    // A number outside the table reads as "off", which also keeps the index within its four
    // entries.
    return QString::fromLatin1(kDirectionTexts[n >= 0 && n <= 3 ? n : 3]);
}

QString TransferPolicy::describe() const
{
    return QString::fromLatin1(machineWide ? kDescribeMachine : kDescribe).arg(text(direction));
}
