#pragma once
#include <QProcess>
#include <QString>

// An X server of its own (Xvfb) for a test; ended with the object.
class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { stop(); }

    // Starts Xvfb with one screen of `geometry` (WxHxD); true once it has
    // told its display number.
    bool start(const QString& geometry = QStringLiteral("800x600x24"));
    void stop();
    // ":<n>", empty before a successful start.
    QString display() const { return m_display; }

private:
    QProcess m_x;
    QString m_display;
};
