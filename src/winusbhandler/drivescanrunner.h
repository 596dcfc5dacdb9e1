#pragma once
// Lists the USB volumes and disks on a thread of its own: a volume's free
// space query can stall for as long as its file system does (a hung USB or
// network-backed volume), and the GUI thread never waits for it. One pass
// runs at a time; requests made while a pass runs are merged into one
// follow-up pass. Each pass's outcome comes back queued by scanned.
#include "platform/usbbus.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>

class QThread;

// What one pass found.
struct DriveScan {
    QList<UsbVolume> volumes;
    QList<UsbDisk> disks;
    bool disksRead = false; // false when the disk list could not be read
    // Mounted roots that hold the watched file, not empty.
    QSet<QString> rootsWithFile;
};
Q_DECLARE_METATYPE(DriveScan)

// Lists the bus's volumes and disks; lives on the runner's thread.
class DriveScanner : public QObject {
    Q_OBJECT
public:
    explicit DriveScanner(UsbBus* bus) : m_bus(bus) {}
    // The pass itself; also called directly where no event loop runs.
    // `watchedFile` (none when empty) is looked for at each mounted root.
    static DriveScan scan(UsbBus* bus, const QString& vid, const QString& pid, const QString& watchedFile);

public slots:
    void runPass(const QString& vid, const QString& pid, const QString& watchedFile);

signals:
    void passEnded(const DriveScan& scan);

private:
    UsbBus* m_bus;
};

class DriveScanRunner : public QObject {
    Q_OBJECT
public:
    // `bus` must outlive the runner, or be left alive by the owner while
    // isStalled() says a pass never ended (see stop()).
    explicit DriveScanRunner(UsbBus* bus, QObject* parent = nullptr);
    ~DriveScanRunner() override;

    // Starts a pass for the drive named by `vid`/`pid`, or, while one runs,
    // asks for one follow-up pass (with the identifiers of the last request).
    // `watchedFile`: see DriveScanner::scan.
    void request(const QString& vid, const QString& pid, const QString& watchedFile = QString());
    bool isRunning() const { return m_running; }
    // Ends the thread, waiting for a pass under way at most `timeoutMs`.
    // No pass starts after this.
    void stop(int timeoutMs);
    // A pass did not end by stop()'s deadline: it still uses the bus.
    bool isStalled() const { return m_stalled; }

signals:
    // A pass ended; `followUp` tells that another pass starts now.
    void scanned(const DriveScan& scan, bool followUp);
    // To the scanner's thread.
    void passRequested(const QString& vid, const QString& pid, const QString& watchedFile);

private:
    void onPassEnded(const DriveScan& scan);

    QThread* m_thread;
    DriveScanner* m_scanner; // lives on m_thread
    bool m_running = false;
    bool m_followUp = false;
    bool m_stopped = false;
    bool m_stalled = false;
    QString m_vid;
    QString m_pid;
    QString m_watchedFile;
};
