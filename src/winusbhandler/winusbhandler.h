#pragma once
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "winusbhandler/drivescanrunner.h"

class QTimer;

// One drive as the settings dialog lists it.
struct USB_DRIVE_INFO {
    QString rootPath;    // volume root, e.g. "E:\" or "/media/alice/VDRIVE/"
    QString displayName; // friendly name, else device description (enumerateDrives)
    QString volumeLabel;
    qint64 freeBytes = -1;  // -1 when the query fails
    qint64 totalBytes = -1; // -1 when the query fails
    QString vid;            // parent instance ID first; vendor ID after enumerateDrives
    QString pid;            // product ID (enumerateDrives)
    QString deviceId;       // interface path first; USBSTOR instance ID after enumerateDrives
    bool isUsbStorage = false;
    bool isConfiguredDevice = false;
};
Q_DECLARE_METATYPE(USB_DRIVE_INFO)

// Watches the USB bus: finds the virtual drive's volumes when it arrives,
// reports the serial device, the hub and any other USB device, lists the USB
// drives and holds the autorun policy of the virtual drive. The volumes and
// disks are listed on a worker (DriveScanRunner) at start and after every
// device and mount event; the queries below answer from the last list.
class WinUSBHandler : public QObject {
    Q_OBJECT
public:
    enum DEVICE_EVENT_TYPE { DEVICE_ATTACHED = 1, DEVICE_DETACHED = -1 };
    Q_ENUM(DEVICE_EVENT_TYPE)

    // The parent is accepted but not used: the object has no QObject parent.
    explicit WinUSBHandler(QObject* parent = nullptr);
    // Same, on a given bus (tests).
    explicit WinUSBHandler(std::unique_ptr<UsbBus> bus, QObject* parent = nullptr);
    ~WinUSBHandler() override;

    // The current watcher; creates one without parent when there is none.
    static WinUSBHandler* instance();

    // Root paths of the virtual drive's mounted volumes, from the last list.
    virtual bool getDevicePaths(QStringList* paths);
    // The USB mass-storage drives of the last list; false when its device
    // list could not be read (or none was made yet).
    virtual bool enumerateDrives(QList<USB_DRIVE_INFO>* out);
    // Lists the volumes again on the worker; drivesChanged follows when the
    // list changed.
    void refreshDrives();
    // Calls `done` (unless `context` is gone) once a list that was started
    // after this call has been taken in.
    void whenRefreshed(QObject* context, std::function<void()> done);
    // Lists the volumes on the calling thread: for the one-shot command,
    // which has no event loop and no GUI to keep answering.
    void refreshDrivesNow();
    // getDevicePaths, then the autorun check on its first path.
    virtual void checkAutorun();
    virtual void restartDetection();
    // Loads the identifiers, sets the attached flag, searches the drives and
    // emits deviceEvent.
    virtual void startDetection();
    virtual void resetAttached();
    virtual bool isAttached();

    // The virtual drive's volumes, mounted or not (with their block
    // devices), from the last list.
    QList<UsbVolume> driveVolumes();
    // Every list made from now on also tells, per mounted root, whether the
    // file `name` is there and not empty (looked at on the worker).
    void setWatchedFile(const QString& name) { m_watchedFile = name; }
    // The mounted root `rootPath` held the watched file when the last list
    // was made.
    bool holdsWatchedFile(const QString& rootPath) const { return m_scan.rootsWithFile.contains(rootPath); }
    // Looks at the mounts again soon (a volume was just mounted).
    void checkMounts();

    // Finds the disk with this device number; fills info's vid (parent
    // instance ID) and deviceId (interface path). True when the disk belongs
    // to the virtual drive.
    bool matchDiskToDevice(qint64 deviceNumber, USB_DRIVE_INFO* info);

    // Autorun policy of the machine-wide Explorer key ("NoDriveAutoRun").
    // A drive is a text whose first character is its drive letter.
    static bool isAutorunDisabled(const QString& drive);
    static void disableAutorun(const QString& drive);
    // The one-shot command: `drive`, or the virtual drive's first volume when
    // the text is empty.
    static void disableAutorunForDrive(const QString& drive);

    // The patterns built by startDetection (empty before, or when the
    // identifiers are not valid).
    QString devicePattern() const { return m_devicePattern; }
    QString hubPattern() const { return m_hubPattern; }
    QString comPattern() const { return m_comPattern; }

signals:
    void autorunNotPatched();
    void hubSwitched(bool bAttached);
    void comAttached(bool bAttached);
    void anyUSBAttached();
    void deviceEvent(WinUSBHandler::DEVICE_EVENT_TYPE evType, const QStringList& devPaths);
    // About 2 s after the virtual drive arrived (bNewArrival) or detection
    // started, none of its volumes is mounted: these block devices could be.
    void driveNotMounted(const QStringList& blockDevices, bool bNewArrival);
    // The last list of volumes differs from the one before.
    void drivesChanged();

private slots:
    void onStartDetectDriveAfterArrival();

private:
    void createNotificationHandle();
    void loadIdentifiers();
    void onDeviceArrival(const QString& deviceName);
    void onDeviceRemoval(const QString& deviceName);
    void onMountsChanged();
    void onMountsSettled();
    void runAutorunCheck(const QStringList& paths);
    void emitDeviceEvent(DEVICE_EVENT_TYPE evType, const QStringList& paths);
    void scheduleMountCheck(bool newArrival);
    void onMountCheck(bool newArrival);

    // Why a list was asked for: what to do with it when it comes.
    enum ScanReason { SCAN_DETECTION = 1, SCAN_ARRIVAL = 2, SCAN_MOUNTS = 4, SCAN_MOUNT_CHECK = 8 };
    struct ScanWaiter {
        QPointer<QObject> context;
        std::function<void()> done;
    };
    void requestScan(int reasons, bool newArrival = false);
    void onScanned(const DriveScan& scan, bool followUp);
    void takeScan(const DriveScan& scan);
    void afterScan(int reasons, bool newArrival);
    void onDetectionScanned();
    void onArrivalScanned();
    QString scanVid() const;
    QString scanPid() const;

    QString m_deviceVID;
    QString m_devicePID;
    QString m_devicePattern;
    QString m_hubVID;
    QString m_hubPID;
    QString m_hubPattern;
    QString m_comVID;
    QString m_comPID;
    QString m_comPattern;
    bool m_patternsLoaded = false;

    std::unique_ptr<UsbBus> m_bus;
    bool m_registered = false;

    bool m_retry = true;
    int m_pendingSearches = 0;      // arrival searches still scheduled
    QTimer* m_mountTimer = nullptr; // coalesces bursts of mount changes
    int m_mountCheckRound = 0;      // a removal or a newer arrival voids a pending mount check
    QStringList m_reportedPaths;    // paths of the last DEVICE_ATTACHED
    DriveScanRunner* m_scanRunner = nullptr;
    DriveScan m_scan;                  // the last list
    QStringList m_paths;               // the drive's mounted roots in it
    QList<USB_DRIVE_INFO> m_driveList; // its mounted volumes
    int m_scanReasons = 0;             // for the pass under way
    int m_nextReasons = 0;             // for the follow-up pass
    bool m_scanNewArrival = false;     // a mount check of the pass under way follows an arrival
    bool m_nextNewArrival = false;
    QList<ScanWaiter> m_scanWaiters; // called after the pass under way
    QList<ScanWaiter> m_nextWaiters; // after the follow-up
    bool m_attached = false;
    QString m_watchedFile;
};
