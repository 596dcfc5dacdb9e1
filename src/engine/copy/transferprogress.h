#pragma once
// The progress of the transfer under way, as the tray shows it: nothing for
// the first second (a short copy shows no progress), then a text at most
// twice a second, and nothing again once the transfer ends, fails or is
// replaced by a new one. Runs on the GUI thread; the copy threads report to
// it through queued signals.
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTimer;

class TransferProgress : public QObject {
    Q_OBJECT
public:
    enum class Kind { Drive, SerialWrite, SerialRead };

    // A transfer shows its progress once it has taken this long...
    static constexpr int kShowAfterMs = 1000;
    // ... and changes the text at most this often.
    static constexpr int kIntervalMs = 500;

    explicit TransferProgress(QObject* parent = nullptr);

    // A transfer starts: the one before is forgotten and its text cleared.
    void begin(Kind kind);
    // `done` of `total` (bytes for the drive, chunks for the serial port).
    void update(qint64 done, qint64 total);
    // The transfer ended (whole or not): its text is cleared.
    void end();

    const QString& text() const { return m_text; }

signals:
    // The text to show; empty when there is nothing to show any more.
    void changed(const QString& text);

private:
    void showLatest();
    void setText(const QString& text);

    Kind m_kind = Kind::Drive;
    bool m_running = false;
    bool m_fresh = false; // an update not shown yet
    qint64 m_done = 0;
    qint64 m_total = 0;
    QElapsedTimer m_started;
    QElapsedTimer m_lastShown;
    QTimer* m_timer;
    QString m_text;
};
