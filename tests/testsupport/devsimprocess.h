#pragma once
// zo-devsim run as a child process for a test: started with its ports,
// driven by commands on its standard input, its output kept line by line.
#include <QObject>
#include <QProcess>
#include <QStringList>

class DevSimProcess : public QObject {
    Q_OBJECT
public:
    DevSimProcess();
    ~DevSimProcess() override;

    // Starts with `--port` for each port ("dir:n"); true once it said READY.
    bool start(const QStringList& ports, const QStringList& extraArgs = {});
    // Sends one command; true when it answered OK.
    bool command(const QString& line);
    // Waits for an output line containing `text` after line `from`.
    bool waitForLine(const QString& text, int timeoutMs, int from = 0);
    int lineCount() const { return m_lines.size(); }
    int countLines(const QString& text, int from = 0) const;
    QString output() const { return m_lines.join(QLatin1Char('\n')); }

private:
    void readOutput();

    QProcess m_proc;
    QStringList m_lines;
    QByteArray m_partial;
};
