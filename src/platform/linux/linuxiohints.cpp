// sync_file_range to start write-back, posix_fadvise to start reading.
#include "platform/iohints.h"

#include <QFile>
#include <QFileDevice>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace IoHints {

void startWriteBack(QFileDevice& file, qint64 offset, qint64 length)
{
    const int fd = file.handle();
    if (fd < 0 || length <= 0)
        return;
    // Only starts the writing of dirty pages: whether they reach the medium
    // is checked by the flush that follows, so a failure here changes
    // nothing.
    (void)::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

void readAhead(QFileDevice& file, qint64 offset, qint64 length)
{
    const int fd = file.handle();
    if (fd >= 0 && length > 0)
        (void)::posix_fadvise(fd, offset, length, POSIX_FADV_WILLNEED);
}

void prefetch(const QString& path, qint64 length)
{
    if (length <= 0)
        return;
    const QByteArray native = QFile::encodeName(path);
    struct stat before {};
    if (::stat(native.constData(), &before) != 0 || !S_ISREG(before.st_mode))
        return;
    // Non-blocking: what replaced the file since the look above (a FIFO)
    // never holds the copy here.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && S_ISREG(now.st_mode))
        (void)::posix_fadvise(fd, 0, length, POSIX_FADV_WILLNEED);
    ::close(fd);
}

} // namespace IoHints
