#pragma once
// The USB bus as the USB watcher sees it: arrival and removal broadcasts named
// like device interface paths, and the volumes and disks of USB mass-storage
// devices with the identifiers the watcher matches against.
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

// One volume of a USB disk.
struct UsbVolume {
    // Where the volume's files are: a mount point ending in "/" ("E:\\", a
    // drive root, on Windows); empty when not mounted.
    QString rootPath;
    QString volumeLabel;      // empty when unknown
    qint64 freeBytes = -1;    // -1 when the query fails
    qint64 totalBytes = -1;   // -1 when the query fails
    qint64 deviceNumber = -1; // number of the disk that holds the volume
    // The volume device id, by which the disk service (VolumeMounter) knows
    // the volume: its block device on Linux ("/dev/sdb1"), its drive ("E:")
    // on Windows; empty when unknown.
    QString deviceId;
};

// One USB disk.
struct UsbDisk {
    qint64 deviceNumber = -1;
    // \\?\usbstor#disk&ven_...&prod_...&rev_...#serial&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}
    QString interfacePath;
    // USB\VID_XXXX&PID_YYYY\serial: the USB device that carries the disk
    QString parentInstanceId;
    // USBSTOR\DISK&VEN_...&PROD_...&REV_...\serial&0 (upper case)
    QString diskInstanceId;
    QString friendlyName;      // vendor and model; empty when unknown
    QString deviceDescription; // generic description, used when there is no friendly name
};

class UsbBus : public QObject {
    Q_OBJECT
public:
    explicit UsbBus(QObject* parent = nullptr) : QObject(parent) {}
    ~UsbBus() override = default;

    // Starts delivering the signals below. False when the bus cannot be
    // watched (no broadcast will arrive; the queries still work).
    virtual bool start() = 0;

    // The two queries below may run on another thread than the one the bus
    // lives on (one query at a time), while the bus delivers its signals:
    // a volume's free space query can stall as long as its file system.

    // Volumes of USB disks, ordered by root path. `storageVid`/`storagePid`
    // (four lower-case hexadecimal digits each) name the configured virtual
    // drive: the simulation needs them to know which of its devices are
    // disks; the real bus lists every USB disk whatever its identifiers.
    virtual QList<UsbVolume> volumes(const QString& storageVid, const QString& storagePid) = 0;

    // The present USB disks (same identifiers as above). False when the
    // device list cannot be read.
    virtual bool disks(const QString& storageVid, const QString& storagePid, QList<UsbDisk>* out) = 0;

    // Size of the regular file `name` at the root of a mounted volume
    // (`rootPath` as a volume gives it); -1 when there is none. May stall
    // as the volume's file system does.
    virtual qint64 fileSize(const QString& rootPath, const QString& name);

    // The bus chosen by the environment: the simulation when ZO_USB_SIM_DIR
    // is set, else the system's own bus.
    static std::unique_ptr<UsbBus> create();
    static std::unique_ptr<UsbBus> createSimulated(const QString& busDir);
    static std::unique_ptr<UsbBus> createSystem();

    // Interface class of USB devices and of disks, as used in interface paths.
    static const char kUsbDeviceClass[]; // "{a5dcbf10-6530-11d2-901f-00c04fb951ed}"
    static const char kDiskClass[];      // "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"

    // \\?\usb#vid_xxxx&pid_yyyy#<instance>#{a5dcbf10-...}
    static QString usbInterfacePath(const QString& vid, const QString& pid, const QString& instance);
    // The interface path of a disk from its instance ID ("\" becomes "#").
    static QString diskInterfacePath(const QString& diskInstanceId);

signals:
    // A USB device arrived or was removed; the name is an interface path.
    void deviceArrived(const QString& interfaceName);
    void deviceRemoved(const QString& interfaceName);
    // Volumes were mounted or unmounted (for example by a desktop automounter
    // some time after the device arrived).
    void mountsChanged();
};
