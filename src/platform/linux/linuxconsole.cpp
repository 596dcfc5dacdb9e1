// The log console on Linux: the terminal the program was started from.
// Standard output already on a terminal is the "console already existed"
// case; otherwise the controlling terminal (/dev/tty) is opened when there is
// one.
#include "platform/console.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

class LinuxConsole : public Console {
public:
    ~LinuxConsole() override { release(); }

    bool create(const QString&, bool& alreadyExisted) override
    {
        if (m_fd >= 0)
            return false;
        if (::isatty(STDOUT_FILENO)) {
            alreadyExisted = true;
            m_fd = STDOUT_FILENO;
            m_owned = false;
            return true;
        }
        const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return false;
        alreadyExisted = false;
        m_fd = fd;
        m_owned = true;
        return true;
    }

    void setTextAttribute(int attribute) override { m_attribute = ansiForTextAttribute(attribute); }

    void write(const QByteArray& bytes) override
    {
        if (m_fd < 0)
            return;
        // A line feed alone carries no colour, so the reset never lands
        // before the text it belongs to.
        if (bytes == "\n") {
            writeAll("\x1b[0m\n");
            return;
        }
        writeAll(m_attribute + bytes);
    }

    void release() override
    {
        if (m_fd >= 0) {
            writeAll("\x1b[0m");
            if (m_owned)
                ::close(m_fd);
        }
        m_fd = -1;
    }

private:
    void writeAll(const QByteArray& data)
    {
        const char* p = data.constData();
        qsizetype left = data.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd, p, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            p += n;
            left -= n;
        }
    }

    int m_fd = -1;
    bool m_owned = false;
    QByteArray m_attribute;
};

} // namespace

std::unique_ptr<Console> Console::create()
{
    return std::make_unique<LinuxConsole>();
}
