// Per-session named mutex: an exclusive flock on a file in the user's runtime
// folder (without one, a private folder of the user's in the temporary folder). The lock disappears with the process, so a crashed instance never
// blocks the next start. The folder must be the user's own and closed to
// others: in a folder another user owns or may write to, the lock could be
// taken or replaced by them.
#include "platform/instancelock.h"
#include "platform/platform.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kNotAFolder[] = "%1 is not a folder";
const char kOtherOwner[] = "the folder %1 belongs to another user";
const char kOpenToOthers[] = "the folder %1 may be changed by other users";
const char kNotRegular[] = "%1 is not a regular file";

// Empty when `dir` is a folder of this user's that others cannot change;
// else why it is not.
QString whyNotPrivate(const QString& dir)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QString::fromLatin1(kNotAFolder).arg(dir);
    if (st.st_uid != ::geteuid())
        return QString::fromLatin1(kOtherOwner).arg(dir);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QString::fromLatin1(kOpenToOthers).arg(dir);
    return QString();
}

// The first of the folders `<base>-XXXXXX` in the temporary folder (in name
// order) that is this user's own and private; empty when there is none.
// Every instance of the user finds the same one.
QString firstPrivateSibling(const QString& base)
{
    const QFileInfo info(base);
    const QStringList names = QDir(info.absolutePath())
                                  .entryList({info.fileName() + QStringLiteral("-??????")},
                                             QDir::Dirs | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString dir = info.absolutePath() + QLatin1Char('/') + name;
        if (whyNotPrivate(dir).isEmpty())
            return dir;
    }
    return QString();
}

// The folder of the lock without a runtime folder: the temporary folder's
// "zaduzevov-ozirudo-<uid>", made private. When another user has taken that
// name, a private folder of the user's own beside it, made by mkdtemp (so
// the name cannot be taken first): someone else's folder costs no start.
QString tempLockFolder()
{
    const QString base = QDir::tempPath() + QStringLiteral("/zaduzevov-ozirudo-%1").arg(Platform::userId());
    ::mkdir(QFile::encodeName(base).constData(), 0700);
    if (whyNotPrivate(base).isEmpty())
        return base;
    QString dir = firstPrivateSibling(base);
    if (!dir.isEmpty())
        return dir;
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return base;
    // Two first starts at once each made one: both take the first in order.
    dir = firstPrivateSibling(base);
    const QString made = QFile::decodeName(pattern);
    if (!dir.isEmpty() && dir != made)
        ::rmdir(pattern.constData());
    return dir.isEmpty() ? made : dir;
}

// The folder of the lock; empty, with `problem` set, when it is not safe.
QString lockFolder(QString* problem)
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir(dir).exists())
        dir = tempLockFolder();
    *problem = whyNotPrivate(dir);
    return problem->isEmpty() ? dir : QString();
}

class LinuxInstanceLock : public InstanceLock {
public:
    ~LinuxInstanceLock() override { release(); }

    int acquire(const QString& name) override
    {
        if (m_fd >= 0)
            return LOCK_OK;
        m_problem.clear();
        const QString folder = lockFolder(&m_problem);
        if (folder.isEmpty())
            return LOCK_INVALID_OWNER;
        QString safe = name;
        safe.replace(QLatin1Char('/'), QLatin1Char('_'));
        const QString file = folder + QLatin1Char('/') + safe + QStringLiteral(".lock");
        const QByteArray path = QFile::encodeName(file);
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0)
            return LOCK_ACCESS_DENIED;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            ::close(fd);
            m_problem = QString::fromLatin1(kNotRegular).arg(file);
            return LOCK_INVALID_OWNER;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            return err == EWOULDBLOCK ? LOCK_ALREADY_EXISTS : LOCK_ACCESS_DENIED;
        }
        m_fd = fd;
        return LOCK_OK;
    }

    QString problem() const override { return m_problem; }

    void release() override
    {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
    QString m_problem;
};

} // namespace

std::unique_ptr<InstanceLock> InstanceLock::create()
{
    return std::make_unique<LinuxInstanceLock>();
}
