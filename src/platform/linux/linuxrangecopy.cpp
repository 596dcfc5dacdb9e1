// copy_file_range between two files, pread through a duplicated descriptor.
#include "platform/rangecopy.h"

#include <QFileDevice>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace RangeCopy {

namespace {
// What a file system or kernel answers when it cannot copy in place: the
// copy then goes through the program, as between two file systems.
bool notHere(int code)
{
    return code == EXDEV || code == EOPNOTSUPP || code == ENOTSUP || code == ENOSYS || code == EINVAL || code == EBADF;
}
} // namespace

Outcome copy(QFileDevice& source, QFileDevice& target, qint64 offset, qint64 length, qint64* copied, QString* error)
{
    *copied = 0;
    const int in = source.handle();
    const int out = target.handle();
    if (in < 0 || out < 0)
        return Outcome::Unsupported;
    while (*copied < length) {
        loff_t from = offset + *copied;
        loff_t to = from;
        const ssize_t got = ::copy_file_range(in, &from, out, &to, size_t(length - *copied), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int code = errno;
            if (*copied == 0 && offset == 0 && notHere(code))
                return Outcome::Unsupported;
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(code));
            return Outcome::Failed;
        }
        // Some file systems answer 0 for a file they cannot copy in place
        // (its size unknown to them): the program's own reading tells.
        if (got == 0 && *copied == 0 && offset == 0)
            return Outcome::Unsupported;
        if (got == 0)
            break;
        *copied += got;
    }
    return Outcome::Copied;
}

std::unique_ptr<Reader> Reader::open(QFileDevice& file)
{
    const int fd = file.handle();
    if (fd < 0)
        return nullptr;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    return std::unique_ptr<Reader>(new Reader(own));
}

Reader::~Reader()
{
    ::close(int(m_handle));
}

qint64 Reader::readAt(qint64 offset, char* data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t got = ::pread(int(m_handle), data + done, size_t(size - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

} // namespace RangeCopy
