// Elevated start through pkexec, which asks the desktop's polkit agent for the
// administrator's consent. ZO_SHELL_LOG records the command line instead.
#include "platform/platform.h"
#include "platform/shell.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

class PkexecShell : public Shell {
public:
    bool runElevated(const QString& program, const QStringList& arguments) override
    {
        const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        if (pkexec.isEmpty())
            return false;
        return QProcess::startDetached(pkexec, QStringList{program} + arguments);
    }
};

} // namespace

std::unique_ptr<Shell> Shell::create()
{
    const QString log = Platform::environment().shellLog;
    if (!log.isEmpty())
        return createRecordingShell(log);
    return std::make_unique<PkexecShell>();
}
