// Pseudo-terminal pairs for the serial device simulator.
#include "platform/pty.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace {

QString errorText(int err)
{
    return QString::fromStdString(std::generic_category().message(err));
}

// Owns both descriptors from construction until close(). After that both are -1, readAll() gives
// an empty array and write() returns false.
class LinuxPty : public Pty {
public:
    LinuxPty(int master, int slave, QString path) : m_master(master), m_slave(slave), m_path(std::move(path)) {}
    ~LinuxPty() override { close(); }

    QString slavePath() const override { return m_path; }
    int masterDescriptor() const override { return m_master; }

    // Collects what the master holds now, without waiting. create() made the descriptor
    // non-blocking, so the loop ends with EAGAIN once it is drained; end of file and other errors
    // end it too, and the caller gets the bytes read so far in each case.
    QByteArray readAll() override
    {
        QByteArray out;
        if (m_master < 0)
            return out;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, int(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        return out;
    }

    // Returns true only when all bytes were taken. On false, a first part may already have gone
    // out, and its length is not reported.
    bool write(const QByteArray& bytes) override
    {
        if (m_master < 0)
            return false;
        int done = 0;
        while (done < bytes.size()) {
            // Continues after a partial write: if 6 of 10 bytes were taken, the next call starts
            // at offset 6 with 4 left.
            const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += int(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                struct pollfd p {
                    m_master, POLLOUT, 0
                };
                // The limit of 1000 ms holds for each wait, not for the whole write, so a slow but
                // steady reader can keep this going longer.
                if (::poll(&p, 1, 1000) <= 0)
                    return false;
                continue;
            }
            return false;
        }
        return true;
    }

    void close() override
    {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
        // Makes a second call harmless, such as the destructor's after an explicit close(); the
        // old numbers may belong to other files by then.
        m_slave = m_master = -1;
    }

private:
    int m_master;
    int m_slave;
    QString m_path;
};

} // namespace

// `error` must not be null: it is written without a check, though only on failure.
std::unique_ptr<Pty> Pty::create(QString* error)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        *error = errorText(errno);
        return nullptr;
    }
    char name[128] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        *error = errorText(errno);
        ::close(master);
        return nullptr;
    }
    // The simulator keeps a slave descriptor of its own: without one, the
    // master reports a hang-up whenever no port user has the slave open.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        *error = errorText(errno);
        ::close(master);
        return nullptr;
    }
    // Raw mode turns off echo and line editing; otherwise bytes written to the master could come
    // back as input or be changed on the way. A failure here does not stop the pair from being
    // returned.
    struct termios tio {};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    // readAll() relies on this flag to return instead of blocking, and write() to reach its poll()
    // with the time limit.
    const int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    return std::make_unique<LinuxPty>(master, slave, QString::fromLocal8Bit(name));
}
