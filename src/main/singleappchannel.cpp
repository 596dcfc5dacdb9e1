#include "main/singleappchannel.h"
#include "platform/platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>

namespace {
const char kChannelPrefix[] = "zaduzevov-ozirudo-";

// Where the channel's name lives: on Windows a pipe name of the machine's
// pipe namespace; on Linux a socket in the user's runtime folder.
QString channelPath(const QString& name)
{
#if defined(Q_OS_WIN)
    return name;
#else
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir(runtime).exists())
        runtime = QDir::tempPath();
    return runtime + QLatin1Char('/') + name;
#endif
}
} // namespace

SingleAppChannel::SingleAppChannel(const QString& appName, QObject* parent) : QObject(parent)
{
    // The name carries the application, the user and the session (the
    // displays on Linux, the session id on Windows) so that two sessions on
    // one machine never reach each other.
    const QByteArray identity =
        appName.toUtf8() + '\0' + QByteArray::number(Platform::userId()) + '\0' + Platform::sessionName().toUtf8();
    const QByteArray hash = QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex().left(16);
    m_serverPath = channelPath(QLatin1String(kChannelPrefix) + QString::fromLatin1(hash));
}

SingleAppChannel::~SingleAppChannel() = default;

bool SingleAppChannel::sendMessage(const QString& message, int timeoutMs)
{
    QLocalSocket socket;
    QElapsedTimer timer;
    timer.start();
    socket.connectToServer(m_serverPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    const QByteArray data = message.toUtf8();
    socket.write(data);
    const int left = qMax(0, timeoutMs - static_cast<int>(timer.elapsed()));
    if (!socket.waitForBytesWritten(left))
        return false;
    socket.disconnectFromServer();
    return true;
}

bool SingleAppChannel::listen()
{
    if (m_server)
        return true;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Only the holder of the instance lock listens, so a socket left by a
    // process that died can go.
    QLocalServer::removeServer(m_serverPath);
    if (!m_server->listen(m_serverPath)) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = m_server->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this,
                    [this, s] { emit messageReceived(QString::fromUtf8(s->readAll())); });
        }
    });
    return true;
}
