#pragma once
#include <QObject>
#include <QString>

class QLocalServer;

// Message channel between instances of the program in one user session:
// a local socket in the user's runtime folder.
class SingleAppChannel : public QObject {
    Q_OBJECT
public:
    explicit SingleAppChannel(const QString& appName, QObject* parent = nullptr);
    ~SingleAppChannel() override;

    // Delivers `message` to a listening instance; false when none answered
    // within `timeoutMs`.
    bool sendMessage(const QString& message, int timeoutMs);
    // Starts answering other instances.
    bool listen();
    QString serverPath() const { return m_serverPath; }

signals:
    void messageReceived(const QString& message);

private:
    QString m_serverPath;
    QLocalServer* m_server = nullptr;
};
