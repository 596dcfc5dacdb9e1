/*
 * Turns Win32 error codes into text for people and Qt paths into the wide strings that the system
 * calls take.
 */
#include "platform/win/winerror.h"

#include <QDir>

#include <windows.h>

namespace WinError {

QString text(unsigned long code)
{
    wchar_t* buffer = nullptr;
    // The system's own message: no inserts are expanded.
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString out;
    if (n > 0 && buffer)
        out = QString::fromWCharArray(buffer, int(n)).trimmed();
    // FormatMessageW allocated this buffer itself, so it goes back through LocalFree, after its
    // text has been copied into out.
    if (buffer)
        LocalFree(buffer);
    if (out.isEmpty())
        out = QStringLiteral("error %1").arg(code);
    return out;
}

QString lastText()
{
    // No other call comes before GetLastError here, as one could replace the code.
    return text(GetLastError());
}

std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace WinError
