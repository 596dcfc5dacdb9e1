// Elevated start through pkexec, which asks the desktop's polkit agent for the
// administrator's consent. ZO_SHELL_LOG records the command line instead.
#include "platform/Shell.h"
#include "platform/Platform.h"

#include <QFile>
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
        // True means only that pkexec was started; a refused consent or a failure of the program
        // itself does not show here.
        return QProcess::startDetached(pkexec, QStringList{program} + arguments);
    }
};

class RecordingShell : public Shell {
public:
    explicit RecordingShell(QString logFile) : m_logFile(std::move(logFile)) {}
    bool runElevated(const QString& program, const QStringList& arguments) override
    {
        QFile f(m_logFile);
        // Append mode keeps the lines of earlier calls, so the log lists the starts in order.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        // Joined with single blanks and no quoting: an argument that holds a blank looks like two
        // in the log.
        const QString line = QStringList(QStringList{QStringLiteral("runas"), program} + arguments).join(QLatin1Char(' '));
        f.write(line.toUtf8() + '\n');
        return true;
    }

private:
    QString m_logFile;
};

} // namespace

std::unique_ptr<Shell> Shell::create()
{
    const QString log = Platform::environment().shellLog;
    // A log path swaps in the recorder, which starts nothing; without one, starts go through
    // pkexec.
    if (!log.isEmpty())
        return std::make_unique<RecordingShell>(log);
    return std::make_unique<PkexecShell>();
}
