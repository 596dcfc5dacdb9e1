#pragma once
// A D-Bus socket for tests: it accepts every connection and never answers,
// as a bus daemon that hangs does.
#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>

namespace testsupport {

class SilentBus : public QObject {
public:
    bool listen(const QString& path)
    {
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* c = m_server.nextPendingConnection())
                m_held.append(c);
        });
        return m_server.listen(path);
    }
    QByteArray address() const { return QByteArray("unix:path=") + m_server.fullServerName().toUtf8(); }
    bool wasAsked() const { return !m_held.isEmpty(); }
    // The bus goes away: the clients' connection attempts fail.
    void close()
    {
        qDeleteAll(m_held);
        m_held.clear();
        m_server.close();
    }

private:
    QLocalServer m_server;
    QList<QLocalSocket*> m_held;
};

} // namespace testsupport
