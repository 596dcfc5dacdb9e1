// Elevated start through the shell's "runas" verb (ShellExecuteExW), which
// asks the user for the administrator's consent. ZO_SHELL_LOG records the
// command line instead.
#include "platform/platform.h"
#include "platform/shell.h"

#include <QDir>

#include <windows.h>

#include <shellapi.h>

namespace {

// One argument quoted as the C runtime splits a command line: backslashes
// are literal except before a quote.
QString quoted(const QString& argument)
{
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) && !argument.contains(QLatin1Char('\t')) &&
        !argument.contains(QLatin1Char('"')))
        return argument;
    QString out = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"'))
            backslashes = backslashes * 2 + 1;
        out += QString(backslashes, QLatin1Char('\\')) + c;
        backslashes = 0;
    }
    return out + QString(backslashes * 2, QLatin1Char('\\')) + QLatin1Char('"');
}

class RunasShell : public Shell {
public:
    bool runElevated(const QString& program, const QStringList& arguments) override
    {
        QStringList parts;
        for (const QString& a : arguments)
            parts << quoted(a);
        const std::wstring file = QDir::toNativeSeparators(program).toStdWString();
        const std::wstring parameters = parts.join(QLatin1Char(' ')).toStdWString();
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"runas";
        info.lpFile = file.c_str();
        info.lpParameters = parameters.c_str();
        info.nShow = SW_HIDE;
        return ShellExecuteExW(&info) != FALSE;
    }
};

} // namespace

std::unique_ptr<Shell> Shell::create()
{
    const QString log = Platform::environment().shellLog;
    if (!log.isEmpty())
        return createRecordingShell(log);
    return std::make_unique<RunasShell>();
}
