// fdatasync/fsync per file and folder, syncfs per file system.
#include "platform/durability.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace Durability {
namespace {

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool setError(QString* error, int code)
{
    if (error)
        *error = errnoText(code);
    return false;
}

// Opens `path` with `flags`, runs `op` on the descriptor, closes it. A close
// that fails after the flush still counts as a failure.
template <typename Op>
bool withDescriptor(const QString& path, int flags, QString* error, Op op)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return setError(error, errno);
    int rc;
    do {
        rc = op(fd);
    } while (rc != 0 && errno == EINTR);
    const int code = errno;
    if (::close(fd) != 0 && rc == 0)
        return setError(error, errno);
    return rc == 0 ? true : setError(error, code);
}

} // namespace

bool syncFile(const QString& path, QString* error)
{
    return withDescriptor(path, O_RDONLY, error, [](int fd) { return ::fdatasync(fd); });
}

bool syncFolder(const QString& path, QString* error)
{
    return withDescriptor(path, O_RDONLY | O_DIRECTORY, error, [](int fd) {
        const int rc = ::fsync(fd);
        // Some file systems cannot flush a folder on its own (EINVAL): their
        // entries are flushed with the files or by a file-system sync.
        return (rc != 0 && errno == EINVAL) ? 0 : rc;
    });
}

bool syncFileSystem(const QString& path, QString* error)
{
    return withDescriptor(path, O_RDONLY, error, [](int fd) { return ::syncfs(fd); });
}

bool syncOpenFile(QFileDevice& file, QString* error)
{
    const int handle = file.handle();
    if (handle < 0)
        return setError(error, EBADF);
    int rc;
    do {
        rc = ::fdatasync(handle);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? true : setError(error, errno);
}

bool fileSystemFlushReportsErrors()
{
    static const bool reports = [] {
        struct utsname names {};
        return ::uname(&names) == 0 && fileSystemFlushReportsErrors(QString::fromLatin1(names.release));
    }();
    return reports;
}

bool fileSystemFlushesAhead()
{
    return true;
}

// The descriptor of the folder, opened before the batch: syncfs through it
// reports every write-back failure of the file system since it was opened.
struct FileSystemFlush::State {
    int fd = -1;
    int openError = 0;
};

FileSystemFlush::FileSystemFlush(const QString& path) : m_state(std::make_unique<State>())
{
    m_state->fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_state->fd < 0)
        m_state->openError = errno;
}

FileSystemFlush::~FileSystemFlush()
{
    if (m_state->fd >= 0)
        ::close(m_state->fd);
}

void FileSystemFlush::addFile(QFileDevice&) {}

bool FileSystemFlush::flush(QString* error)
{
    if (m_state->fd < 0)
        return setError(error, m_state->openError);
    int rc;
    do {
        rc = ::syncfs(m_state->fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? true : setError(error, errno);
}

bool replaceFile(const QString& source, const QString& target, QString* error)
{
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        return setError(error, errno);
    return true;
}

} // namespace Durability
