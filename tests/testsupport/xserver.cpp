/*
 * Runs Xvfb as a child process and takes the display name from the number it prints.
 */
#include "testsupport/xserver.h"

#include <QElapsedTimer>

bool XServer::start(const QString& geometry)
{
    // With -displayfd 1 the server chooses a free display and writes its number to stdout, so
    // parallel runs do not collide.
    m_x.start(QStringLiteral("Xvfb"),
              {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
               geometry, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_x.waitForStarted(10000))
        return false;
    QElapsedTimer t;
    t.start();
    while (!m_x.canReadLine() && t.elapsed() < 15000)
        m_x.waitForReadyRead(500);
    const QByteArray number = m_x.readLine().trimmed();
    // A printed 99 becomes ":99"; no line in time leaves the name empty.
    m_display = number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
    return !m_display.isEmpty();
}

void XServer::stop()
{
    if (m_x.state() == QProcess::NotRunning)
        return;
    m_x.terminate();
    if (!m_x.waitForFinished(10000)) {
        m_x.kill();
        m_x.waitForFinished(5000);
    }
}
