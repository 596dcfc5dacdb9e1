// Regular files only, opened with O_NOFOLLOW (no planted link is followed),
// O_NONBLOCK (a FIFO or a device never blocks the open) and checked with
// fstat on the descriptor that is used, so nothing can be swapped between
// the check and the use.
#include "platform/safefiles.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char kNotRegular[] = "%1 is not a regular file";
const char kIsLink[] = "%1 is a symbolic link";

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString errnoText(const QString& path, int err)
{
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
}

// Hands an open descriptor of a regular file to `file`; closes it otherwise.
bool adopt(QFile* file, int fd, const QString& path, QIODevice::OpenMode mode, QString* error)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setError(error, QString::fromLatin1(kNotRegular).arg(path));
        return false;
    }
    // Reads and writes of a regular file do not care about O_NONBLOCK; it
    // is taken off all the same.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        setError(error, file->errorString());
        return false;
    }
    return true;
}

bool openFd(QFile* file, const QString& path, int flags, QIODevice::OpenMode mode, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        const int err = errno;
        setError(error, err == ELOOP ? QString::fromLatin1(kIsLink).arg(path) : errnoText(path, err));
        return false;
    }
    return adopt(file, fd, path, mode, error);
}
} // namespace

namespace SafeFiles {

Kind kindOf(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? Kind::Missing : Kind::Unknown;
    if (S_ISLNK(st.st_mode))
        return Kind::Link;
    if (S_ISREG(st.st_mode))
        return Kind::Regular;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    return Kind::Other;
}

bool openToRead(QFile* file, const QString& path, bool followLinks, QString* error)
{
    return openFd(file, path, O_RDONLY | (followLinks ? 0 : O_NOFOLLOW), QIODevice::ReadOnly, error);
}

bool openToAppend(QFile* file, const QString& path, QString* error)
{
    return openFd(file, path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW,
                  QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered, error);
}

bool createNew(QFile* file, const QString& path, bool* exists, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL fails on any entry, a link leading nowhere included.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int err = fd < 0 ? errno : 0;
    if (exists)
        *exists = err == EEXIST;
    if (fd < 0) {
        setError(error, errnoText(path, err));
        return false;
    }
    return adopt(file, fd, path, QIODevice::WriteOnly, error);
}

} // namespace SafeFiles
