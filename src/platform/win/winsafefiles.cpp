// Regular files only, opened through CreateFileW on the entry itself
// (FILE_FLAG_OPEN_REPARSE_POINT: a planted symbolic link or junction is not
// followed unless asked) and checked on the handle that is used, so nothing
// can be swapped between the check and the use. The handle is then given to
// QFile through a C runtime descriptor.
#include "platform/paths.h"
#include "platform/safefiles.h"
#include "platform/win/winerror.h"

#include <QFile>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {
const char kNotRegular[] = "%1 is not a regular file";
const char kIsLink[] = "%1 is a symbolic link";

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString lastErrorText(const QString& path, DWORD code)
{
    return path + QStringLiteral(": ") + WinError::text(code);
}

struct Request {
    DWORD access = 0;
    DWORD disposition = 0;
    bool followLinks = false;
    int crtFlags = 0;
    QIODevice::OpenMode mode;
};

// Hands an open handle of a regular file to `file`; closes it otherwise.
bool adopt(QFile* file, HANDLE h, const QString& path, const Request& request, QString* error)
{
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
    if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        setError(error, QString::fromLatin1(kNotRegular).arg(path));
        return false;
    }
    if (!request.followLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        setError(error, QString::fromLatin1(kIsLink).arg(path));
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), request.crtFlags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        setError(error, QString::fromLatin1(kNotRegular).arg(path));
        return false;
    }
    if (!file->open(fd, request.mode, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        setError(error, file->errorString());
        return false;
    }
    return true;
}

HANDLE openHandle(const QString& path, const Request& request, DWORD* code)
{
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (request.followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileW(WinError::nativePath(path).c_str(), request.access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, request.disposition, flags,
                           nullptr);
    *code = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    return h;
}

bool openWith(QFile* file, const QString& path, const Request& request, QString* error)
{
    DWORD code = ERROR_SUCCESS;
    HANDLE h = openHandle(path, request, &code);
    if (h == INVALID_HANDLE_VALUE) {
        setError(error, lastErrorText(path, code));
        return false;
    }
    return adopt(file, h, path, request, error);
}
} // namespace

namespace SafeFiles {

Kind kindOf(const QString& path)
{
    const DWORD attributes = GetFileAttributesW(WinError::nativePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) ? Kind::Missing : Kind::Unknown;
    }
    // A reparse point that stands for another name is a link; the others
    // (cloud placeholders, deduplicated files) are the files they hold.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && PlatformPaths::isLink(path))
        return Kind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Kind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return Kind::Other;
    return Kind::Regular;
}

bool openToRead(QFile* file, const QString& path, bool followLinks, QString* error)
{
    Request request;
    request.access = GENERIC_READ;
    request.disposition = OPEN_EXISTING;
    request.followLinks = followLinks;
    request.crtFlags = _O_RDONLY;
    request.mode = QIODevice::ReadOnly;
    return openWith(file, path, request, error);
}

bool openToAppend(QFile* file, const QString& path, QString* error)
{
    Request request;
    request.access = GENERIC_READ | FILE_APPEND_DATA;
    request.disposition = OPEN_ALWAYS;
    request.crtFlags = _O_RDWR | _O_APPEND;
    request.mode = QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered;
    return openWith(file, path, request, error);
}

bool createNew(QFile* file, const QString& path, bool* exists, QString* error)
{
    Request request;
    request.access = GENERIC_WRITE;
    // CREATE_NEW fails on any entry; with the reparse flag a link leading
    // nowhere counts as an entry too.
    request.disposition = CREATE_NEW;
    request.crtFlags = _O_WRONLY;
    request.mode = QIODevice::WriteOnly;
    DWORD code = ERROR_SUCCESS;
    HANDLE h = openHandle(path, request, &code);
    if (exists)
        *exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    if (h == INVALID_HANDLE_VALUE) {
        setError(error, lastErrorText(path, code));
        return false;
    }
    return adopt(file, h, path, request, error);
}

} // namespace SafeFiles
