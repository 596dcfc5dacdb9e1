// A serial port on Linux: a tty opened exclusively (TIOCEXCL for other
// users, an flock() for everyone including root), configured through
// termios2 so that any baud rate (256000 has no Bxxx constant) can be set,
// with reads that follow the interval and total time-outs of the serial
// logic, emulated with poll().
//
// Only the kernel's termbits are used (not <termios.h>, whose struct termios
// differs from the kernel's and has no termios2).
#include "platform/linux/linuxserialsupport.h"
#include "platform/linux/termioslines.h"
#include "platform/portenumerator.h"
#include "platform/serialdevice.h"

#include <QElapsedTimer>
#include <QThread>

#include <asm/termbits.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

namespace {

// A write with no write time-out set still ends after this long, so that a
// port whose peer stops reading cannot block its caller for ever.
constexpr int kWriteSafetyLimitMs = 5000;

class LinuxSerialDevice : public SerialDevice {
public:
    ~LinuxSerialDevice() override { close(); }

    bool open(const QString& portName) override
    {
        close();
        QString path = portName;
        if (!portName.startsWith(QLatin1Char('/'))) {
            path = PortEnumerator::create()->resolve(portName);
            if (path.isEmpty())
                return fail(ENOENT);
        }
        const QByteArray native = path.toLocal8Bit();
        const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return fail(errno);
        // Exclusive use: an flock() keeps out every other user of this
        // class (root included); TIOCEXCL keeps out other programs.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            return fail(err == EWOULDBLOCK ? EBUSY : err);
        }
        // Not a terminal: the open succeeds, reading the line settings fails.
        ::ioctl(fd, TIOCEXCL);
        m_interruptFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_interrupted.store(false);
        m_fd = fd;
        m_path = path;
        m_counts = {};
        m_hasCounters = true;
        readCounters(&m_counts);
        m_timeouts = Timeouts();
        return ok();
    }

    void close() override
    {
        if (m_fd >= 0) {
            ::ioctl(m_fd, TIOCNXCL);
            ::close(m_fd);
        }
        if (m_interruptFd >= 0)
            ::close(m_interruptFd);
        m_interruptFd = -1;
        m_fd = -1;
        m_path.clear();
    }

    bool isOpen() const override { return m_fd >= 0; }
    QString devicePath() const override { return m_path; }

    bool getLineSettings(LineSettings* s) override
    {
        if (m_fd < 0)
            return fail(EBADF);
        struct termios2 tio {};
        if (::ioctl(m_fd, TCGETS2, &tio) != 0)
            return failIo();
        LineSettings out = TermiosLines::decode(tio);
        int lines = 0;
        if (::ioctl(m_fd, TIOCMGET, &lines) == 0) {
            out.dtrEnable = (lines & TIOCM_DTR) != 0;
            out.rtsEnable = (lines & TIOCM_RTS) != 0;
        }
        *s = out;
        return ok();
    }

    bool setLineSettings(const LineSettings& s) override
    {
        if (m_fd < 0)
            return fail(EBADF);
        struct termios2 tio {};
        if (s.native.size() == int(sizeof tio)) {
            memcpy(&tio, s.native.constData(), sizeof tio);
        } else if (::ioctl(m_fd, TCGETS2, &tio) != 0) {
            return failIo();
        }
        if (!TermiosLines::encode(s, &tio))
            return fail(EINVAL);
        if (::ioctl(m_fd, TCSETS2, &tio) != 0)
            return failIo();
        // The control lines: a pseudo-terminal has none, which must not
        // make it unusable, so a refusal here is not a failure.
        const int dtr = TIOCM_DTR;
        const int rts = TIOCM_RTS;
        ::ioctl(m_fd, s.dtrEnable ? TIOCMBIS : TIOCMBIC, &dtr);
        ::ioctl(m_fd, s.rtsEnable ? TIOCMBIS : TIOCMBIC, &rts);
        return ok();
    }

    bool getTimeouts(Timeouts* t) override
    {
        if (m_fd < 0)
            return fail(EBADF);
        *t = m_timeouts;
        return ok();
    }

    bool setTimeouts(const Timeouts& t) override
    {
        if (m_fd < 0)
            return fail(EBADF);
        if (t.readIntervalTimeout == kNoWait && t.readTotalTimeoutMultiplier == kNoWait &&
            t.readTotalTimeoutConstant == kNoWait)
            return fail(EINVAL);
        m_timeouts = t;
        return ok();
    }

    bool read(char* buffer, int size, int* bytesRead) override
    {
        *bytesRead = 0;
        if (m_fd < 0)
            return fail(EBADF);
        if (size <= 0)
            return ok();
        const Timeouts& t = m_timeouts;
        const bool returnAtOnce =
            t.readIntervalTimeout == kNoWait && t.readTotalTimeoutMultiplier == 0 && t.readTotalTimeoutConstant == 0;
        const qint64 total = (t.readTotalTimeoutMultiplier == 0 && t.readTotalTimeoutConstant == 0)
                                 ? -1
                                 : qint64(t.readTotalTimeoutMultiplier) * size + t.readTotalTimeoutConstant;
        const qint64 interval =
            (t.readIntervalTimeout == 0 || t.readIntervalTimeout == kNoWait) ? -1 : qint64(t.readIntervalTimeout);
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer sinceByte;
        int got = 0;
        while (got < size) {
            if (m_interrupted.load()) {
                *bytesRead = got;
                return fail(ECANCELED);
            }
            const ssize_t n = ::read(m_fd, buffer + got, size_t(size - got));
            if (n > 0) {
                got += int(n);
                sinceByte.start();
                continue;
            }
            if (n == 0) {
                // A tty that was hung up reads as end of file.
                if (hungUp()) {
                    *bytesRead = got;
                    return fail(ENODEV);
                }
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EAGAIN) {
                *bytesRead = got;
                return failIo();
            }
            if (returnAtOnce)
                break;
            const qint64 wait = LinuxSerialSupport::readWait(total, interval, clock, sinceByte, got);
            if (wait == 0)
                break;
            struct pollfd p {
                m_fd, POLLIN, 0
            };
            const int r = pollOrInterrupt(&p, wait < 0 ? -1 : int(qMin<qint64>(wait, 0x7fffffff)));
            if (r < 0 && errno != EINTR) {
                *bytesRead = got;
                return failIo();
            }
            if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) {
                *bytesRead = got;
                return fail(p.revents & POLLNVAL ? EBADF : ENODEV);
            }
        }
        *bytesRead = got;
        return ok();
    }

    // One non-blocking read: what the tty holds now.
    bool readAvailable(char* buffer, int size, int* bytesRead) override
    {
        *bytesRead = 0;
        if (m_fd < 0)
            return fail(EBADF);
        if (m_interrupted.load())
            return fail(ECANCELED);
        if (size <= 0)
            return ok();
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, size_t(size));
            if (n > 0) {
                *bytesRead = int(n);
                return ok();
            }
            if (n == 0)
                return hungUp() ? fail(ENODEV) : ok();
            if (errno == EAGAIN)
                return ok();
            if (errno != EINTR)
                return failIo();
        }
    }

    bool write(const char* data, int size, int* bytesWritten) override
    {
        *bytesWritten = 0;
        if (m_fd < 0)
            return fail(EBADF);
        const qint64 limit =
            (m_timeouts.writeTotalTimeoutMultiplier == 0 && m_timeouts.writeTotalTimeoutConstant == 0)
                ? kWriteSafetyLimitMs
                : qint64(m_timeouts.writeTotalTimeoutMultiplier) * size + m_timeouts.writeTotalTimeoutConstant;
        QElapsedTimer clock;
        clock.start();
        int done = 0;
        while (done < size) {
            if (m_interrupted.load()) {
                *bytesWritten = done;
                return fail(ECANCELED);
            }
            const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
            if (n > 0) {
                done += int(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN) {
                *bytesWritten = done;
                return failIo();
            }
            const qint64 left = limit - clock.elapsed();
            if (left <= 0)
                break;
            struct pollfd p {
                m_fd, POLLOUT, 0
            };
            const int r = pollOrInterrupt(&p, int(left));
            if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) {
                *bytesWritten = done;
                return fail(ENODEV);
            }
        }
        *bytesWritten = done;
        return ok();
    }

    bool purge() override
    {
        if (m_fd < 0)
            return fail(EBADF);
        if (::ioctl(m_fd, TCFLSH, TCIOFLUSH) != 0)
            return failIo();
        return ok();
    }

    bool clearError(Status* status) override
    {
        *status = Status();
        if (m_fd < 0)
            return fail(EBADF);
        int inq = 0;
        if (::ioctl(m_fd, TIOCINQ, &inq) != 0)
            return failIo();
        int outq = 0;
        ::ioctl(m_fd, TIOCOUTQ, &outq);
        status->inQueue = quint32(qMax(0, inq));
        status->outQueue = quint32(qMax(0, outq));
        readLineErrors(status);
        return ok();
    }

    bool resetErrors() override
    {
        if (m_fd < 0)
            return fail(EBADF);
        Status status;
        readLineErrors(&status);
        return ok();
    }

    // Line errors: the counters of the serial driver, as differences since
    // the last call, into `status` (false when the port has no counters).
    bool readLineErrors(Status* status)
    {
        Counters now;
        if (readCounters(&now)) {
            if (now.bufOverrun != m_counts.bufOverrun)
                status->errors |= CE_RXOVER;
            if (now.overrun != m_counts.overrun)
                status->errors |= CE_OVERRUN;
            if (now.parity != m_counts.parity)
                status->errors |= CE_RXPARITY;
            if (now.frame != m_counts.frame)
                status->errors |= CE_FRAME;
            if (now.brk != m_counts.brk)
                status->errors |= CE_BREAK;
            m_counts = now;
            return true;
        }
        return false;
    }

    bool waitForInput(int minBytes, int timeoutMs) override
    {
        if (m_fd < 0)
            return fail(EBADF);
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (m_interrupted.load())
                return fail(ECANCELED);
            const qint64 left = qMax<qint64>(0, timeoutMs - clock.elapsed());
            // poll() first: it returns at once when input waits, so an
            // answer that is there already costs no further call.
            struct pollfd p {
                m_fd, POLLIN, 0
            };
            const int r = pollOrInterrupt(&p, int(left));
            if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN))
                return fail(ENODEV);
            // Readable is all that a wait for one byte needs to know.
            if (r > 0 && minBytes <= 1)
                return true;
            int inq = 0;
            if (r > 0 && ::ioctl(m_fd, TIOCINQ, &inq) != 0)
                return failIo();
            if (inq >= minBytes)
                return true;
            if (left == 0 || (r == 0 && clock.elapsed() >= timeoutMs))
                return false;
            // Part of the answer is there: the rest follows within
            // microseconds at line speed.
            if (inq > 0)
                QThread::usleep(quint64(qMin<qint64>(left * 1000, 500)));
        }
    }

    void interrupt() override
    {
        m_interrupted.store(true);
        const quint64 one = 1;
        // A failed write leaves a counter already set: it wakes the waiter too.
        if (m_interruptFd >= 0 && ::write(m_interruptFd, &one, sizeof one) < 0) {
        }
    }

    int lastError() const override { return m_lastError; }
    QString lastErrorText() const override { return m_lastErrorText; }

private:
    struct Counters {
        int bufOverrun = 0, overrun = 0, parity = 0, frame = 0, brk = 0;
    };

    // A port without counters (a pseudo-terminal) is asked once.
    bool readCounters(Counters* c)
    {
        struct serial_icounter_struct ic {};
        if (m_fd < 0 || !m_hasCounters)
            return false;
        if (::ioctl(m_fd, TIOCGICOUNT, &ic) != 0) {
            m_hasCounters = errno != ENOTTY && errno != EINVAL;
            return false;
        }
        c->bufOverrun = ic.buf_overrun;
        c->overrun = ic.overrun;
        c->parity = ic.parity;
        c->frame = ic.frame;
        c->brk = ic.brk;
        return true;
    }

    // poll() on the port and the interrupt: 0 (as for a time-out) when
    // interrupt() woke it; the caller's loop then sees the interrupt.
    int pollOrInterrupt(struct pollfd* port, int timeoutMs) const
    {
        struct pollfd p[2] = {*port, {m_interruptFd, POLLIN, 0}};
        const int r = ::poll(p, m_interruptFd >= 0 ? 2 : 1, timeoutMs);
        port->revents = p[0].revents;
        return r > 0 && p[0].revents == 0 ? 0 : r;
    }

    bool hungUp() const
    {
        struct pollfd p {
            m_fd, POLLIN, 0
        };
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
    }

    // An I/O failure of a tty that was hung up (device unplugged, simulator
    // gone) means the port does not exist any more.
    bool failIo()
    {
        const int err = errno;
        if (err == EIO && hungUp())
            return fail(ENODEV);
        return fail(err);
    }

    bool fail(int err)
    {
        m_lastError = LinuxSerialSupport::errorCodeFor(err);
        m_lastErrorText = QString::fromStdString(std::generic_category().message(err));
        return false;
    }

    // Like the system's last-error value, a success leaves the code of the
    // last failure in place.
    static bool ok() { return true; }

    int m_fd = -1;
    int m_interruptFd = -1;
    std::atomic<bool> m_interrupted{false};
    QString m_path;
    Timeouts m_timeouts;
    Counters m_counts;
    bool m_hasCounters = true;
    int m_lastError = ERR_NONE;
    QString m_lastErrorText;
};

} // namespace

std::unique_ptr<SerialDevice> SerialDevice::create()
{
    return std::make_unique<LinuxSerialDevice>();
}
