// Simulated shell: records each elevated start as one line
// "runas <program> <arguments...>" in a file instead of running it.
#include "platform/shell.h"

#include <QFile>

namespace {

class RecordingShell : public Shell {
public:
    explicit RecordingShell(QString logFile) : m_logFile(std::move(logFile)) {}
    bool runElevated(const QString& program, const QStringList& arguments) override
    {
        QFile f(m_logFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        const QString line =
            QStringList(QStringList{QStringLiteral("runas"), program} + arguments).join(QLatin1Char(' '));
        f.write(line.toUtf8() + '\n');
        return true;
    }

private:
    QString m_logFile;
};

} // namespace

std::unique_ptr<Shell> createRecordingShell(const QString& logFile)
{
    return std::make_unique<RecordingShell>(logFile);
}
