#pragma once
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class UsbBus;
class QTimer;
struct UsbVolume;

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
// drives and holds the autorun policy of the virtual drive.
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

    // Root paths of the virtual drive's volumes; rebuilds the drive list.
    virtual bool getDevicePaths(QStringList* paths);
    // The USB mass-storage drives; false when the device list cannot be read.
    virtual bool enumerateDrives(QList<USB_DRIVE_INFO>* out);
    // getDevicePaths, then the autorun check on its first path.
    virtual void checkAutorun();
    virtual void restartDetection();
    // Loads the identifiers, sets the attached flag, searches the drives and
    // emits deviceEvent.
    virtual void startDetection();
    virtual void resetAttached();
    virtual bool isAttached();

    // The virtual drive's volumes, mounted or not (with their block devices).
    QList<UsbVolume> driveVolumes();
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
    QList<USB_DRIVE_INFO> m_driveList;
    bool m_attached = false;
};
