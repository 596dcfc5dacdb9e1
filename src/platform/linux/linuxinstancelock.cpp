// Per-session named mutex: an exclusive flock on a file in the user's runtime
// folder. The lock disappears with the process, so a crashed instance never
// blocks the next start.
#include "platform/instancelock.h"
#include "platform/platform.h"

#include <QByteArray>
#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString lockFolder()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    // No runtime folder: the temporary folder, made per user by the uid.
    QString dir = QDir::tempPath() + QStringLiteral("/zaduzevov-ozirudo-%1").arg(Platform::userId());
    QDir().mkpath(dir);
    return dir;
}

class LinuxInstanceLock : public InstanceLock {
public:
    ~LinuxInstanceLock() override { release(); }

    int acquire(const QString& name) override
    {
        if (m_fd >= 0)
            return LOCK_OK;
        QString safe = name;
        safe.replace(QLatin1Char('/'), QLatin1Char('_'));
        const QByteArray path = QFile::encodeName(lockFolder() + QLatin1Char('/') + safe + QStringLiteral(".lock"));
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return LOCK_ACCESS_DENIED;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            return err == EWOULDBLOCK ? LOCK_ALREADY_EXISTS : LOCK_ACCESS_DENIED;
        }
        m_fd = fd;
        return LOCK_OK;
    }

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
};

} // namespace

std::unique_ptr<InstanceLock> InstanceLock::create()
{
    return std::make_unique<LinuxInstanceLock>();
}
