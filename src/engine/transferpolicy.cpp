#include "engine/transferpolicy.h"

#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "platform/nativesettings.h"

namespace {

const char kMachineKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvale\\Zaduzevov Ozirudo";
const char kMachineValue[] = "TransferDirection";
const char kBadMachineValue[] = "Machine-wide TransferDirection is not 0, 1, 2 or 3; transfers are off";
const char kBadUserValue[] = "general.app.transfer_direction is not 0, 1, 2 or 3; transfers go both ways";

const char* const kDirectionTexts[] = {"both ways", "send only", "receive only", "off"};
const char kDescribe[] = "Transfers: %1";
const char kDescribeMachine[] = "Transfers: %1 (set by the administrator)";

bool toDirection(const QVariant& value, TransferDirection* out)
{
    bool ok = false;
    const int n = value.toString().trimmed().toInt(&ok);
    if (!ok || n < 0 || n > 3)
        return false;
    *out = static_cast<TransferDirection>(n);
    return true;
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

TransferPolicy TransferPolicy::current(const NativeSettings& store)
{
    TransferPolicy policy;
    const QVariant machine = store.value(machineKey(), machineValueName());
    if (machine.isValid()) {
        policy.machineWide = true;
        // An administrator's value that cannot be read is taken as the most
        // restrictive one rather than as "both ways".
        if (!toDirection(machine, &policy.direction)) {
            LOG_WARNING("%s", kBadMachineValue);
            policy.direction = TransferDirection::Off;
        }
        return policy;
    }
    if (!toDirection(readPref(prefs().transferDirection), &policy.direction)) {
        LOG_WARNING("%s", kBadUserValue);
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
    return QString::fromLatin1(kDirectionTexts[n >= 0 && n <= 3 ? n : 3]);
}

QString TransferPolicy::describe() const
{
    return QString::fromLatin1(machineWide ? kDescribeMachine : kDescribe).arg(text(direction));
}
