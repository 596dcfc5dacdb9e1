#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <atomic>
#include <memory>

class Console;
class QFile;

// Console and HTML file outputs of the log. One process-wide object.
class WinConsoleLog {
public:
    WinConsoleLog();
    ~WinConsoleLog();
    WinConsoleLog(const WinConsoleLog&) = delete;
    WinConsoleLog& operator=(const WinConsoleLog&) = delete;

    static WinConsoleLog& instance();

    // Opens the requested outputs; does nothing while already enabled.
    void open(const QString& directory, const QString& baseName, bool console, bool file);
    // Writes one line to every open output.
    void write(int outputLevel, const QByteArray& line);
    // Writes the footer, closes the file and releases the console.
    void close();

    // Any thread: a cheap test before a line is built.
    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    // Any thread: whether write() puts a line anywhere (a console or a file
    // is open, or the debugger channel is not the one of Qt's messages).
    bool takesLines() const { return m_takesLines.load(std::memory_order_relaxed); }
    QString fileName() const { return m_fileName; }
    bool fileOpen() const { return m_fileOpen; }
    bool consoleOpen() const { return m_consoleOpen; }
    // Pause before the console is released (1000 ms; tests shorten it).
    void setConsoleReleaseDelayMs(int ms) { m_releaseDelayMs = ms; }

    // Fixed pieces of the HTML file.
    static QByteArray htmlHeader();
    static QByteArray htmlFooter();
    static QByteArray htmlCellOpening(int outputLevel);
    static int consoleAttribute(int outputLevel);
    static QString logFileName(const QString& directory, const QString& baseName, const QDateTime& now);

private:
    static bool createLogFile(QFile* file, QString* fileName);

    QString m_fileName;
    std::unique_ptr<QFile> m_file;
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_takesLines{false};
    std::unique_ptr<Console> m_console;
    bool m_consoleOpen = false;
    bool m_fileOpen = false;
    int m_releaseDelayMs = 1000;
    QMutex m_writeMutex; // keeps rows of different threads whole
};
