/*
 * Runs the simulator as a child process and turns its output into lines that the waiting methods
 * search. Those waits spin the event loop, which lets readOutput append to m_lines while they
 * poll. An index into that list, which only grows, marks where a search begins, so older output
 * can be left out.
 */
#include "testsupport/devsimprocess.h"

#include <QTest>

namespace {
constexpr int kStartTimeoutMs = 20000;
constexpr int kCommandTimeoutMs = 10000;
} // namespace

DevSimProcess::DevSimProcess()
{
    connect(&m_proc, &QProcess::readyReadStandardOutput, this, &DevSimProcess::readOutput);
    m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

DevSimProcess::~DevSimProcess()
{
    if (m_proc.state() != QProcess::NotRunning) {
        // End of input lets the child finish by itself; it is killed only if still running after 5
        // seconds.
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(5000)) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
}

bool DevSimProcess::start(const QStringList& ports, const QStringList& extraArgs)
{
    QStringList args;
    for (const QString& p : ports)
        args << QStringLiteral("--port") << p;
    args << extraArgs;
    m_proc.start(QStringLiteral(ZO_DEVSIM_PATH), args);
    if (!m_proc.waitForStarted(kStartTimeoutMs))
        return false;
    return waitForLine(QStringLiteral("READY"), kStartTimeoutMs);
}

bool DevSimProcess::command(const QString& line)
{
    // Taken before the write, so that an OK left by an earlier command is not counted as this
    // answer.
    const int from = m_lines.size();
    m_proc.write(line.toUtf8() + '\n');
    bool answered = QTest::qWaitFor(
        [&] {
            for (int i = from; i < m_lines.size(); ++i) {
                if (m_lines.at(i).startsWith(QLatin1String("OK")) || m_lines.at(i).startsWith(QLatin1String("ERR")))
                    return true;
            }
            return false;
        },
        kCommandTimeoutMs);
    if (!answered)
        return false;
    for (int i = from; i < m_lines.size(); ++i) {
        if (m_lines.at(i).startsWith(QLatin1String("OK")))
            return true;
    }
    return false;
}

bool DevSimProcess::waitForLine(const QString& text, int timeoutMs, int from)
{
    return QTest::qWaitFor([&] { return countLines(text, from) > 0; }, timeoutMs);
}

// A line that holds the text twice counts once.
int DevSimProcess::countLines(const QString& text, int from) const
{
    int n = 0;
    for (int i = from; i < m_lines.size(); ++i) {
        if (m_lines.at(i).contains(text))
            ++n;
    }
    return n;
}

void DevSimProcess::readOutput()
{
    m_partial += m_proc.readAllStandardOutput();
    int nl;
    // A read may stop mid-line: from OK, newline, REA, the OK is stored and REA waits for its
    // newline.
    while ((nl = m_partial.indexOf('\n')) >= 0) {
        m_lines << QString::fromUtf8(m_partial.left(nl));
        m_partial.remove(0, nl + 1);
    }
}
