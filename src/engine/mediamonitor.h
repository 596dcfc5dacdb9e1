#pragma once
// The life cycle of the two media: starts and stops the USB drive service
// and the serial port service as the preferences say, follows the drive's
// arrivals and removals and the serial port's states, and turns them into
// the one media status the engine reports. It decides nothing about what is
// copied or pasted: an arrived package is announced by `packageArrived`.
#include "comhandler/comhandler.h"
#include "winusbhandler/winusbhandler.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class DriveAutomount;
class SafeRemoval;
class UsbBus;
class VolumeMounter;

class MediaMonitor : public QObject {
    Q_OBJECT
public:
    MediaMonitor(std::unique_ptr<UsbBus> bus, QObject* parent);
    // Same, with the disk service that mounts and removes the drive.
    MediaMonitor(std::unique_ptr<UsbBus> bus, std::unique_ptr<VolumeMounter> mounter, QObject* parent);
    ~MediaMonitor() override;

    // Starts the services the preferences enable (the drive first; the
    // serial port only when no drive is there).
    void start();
    // Stops both services (their handlers stay).
    void stop();
    // Stops both media and starts them again as the preferences now say.
    void restart();

    bool isUsbPresent() const { return m_usbPresent; }
    bool isComPresent() const { return m_comPresent; }
    int currentStatus() const { return m_lastStatus; }
    WinUSBHandler* usbWatcher() const { return m_usbHandler; }
    COMHandler* serialPort() const { return m_comHandler; }

    // The watcher reports the configured drive attached.
    bool isUsbAttached() const { return m_usbHandler && m_usbHandler->isAttached(); }
    // Root path of the drive as the watcher reports it; empty when it has
    // none.
    QString driveRoot() const;
    // The drive cannot be used although it was reported (no root path).
    void markUsbAbsent() { m_usbPresent = false; }

    // Starts the safe removal of the drive (see SafeRemoval); false when
    // there is no mounted drive or a removal already runs.
    bool safelyRemoveDrive();
    bool isRemovingDrive() const;

signals:
    // The media status (a VirtualClipboardFile::MEDIA_STATUS value).
    void statusChanged(int status);
    // A new package waits on the medium (the status just reported new data).
    void packageArrived(bool fromDrive);
    // The drive left.
    void driveLeft();
    void customMessage(int iMsgType, QString msgText);
    void autorunNotPatched();

public slots:
    void onUSBStateChange(WinUSBHandler::DEVICE_EVENT_TYPE evType, const QStringList& devPaths);
    void onCOMStateChange(COM_STATE_TYPE evType);

private:
    void startUsbService();
    void startComUnlessDrive();
    void startComService();
    void stopUsbService();
    void stopComService();
    void handleUsbArrival();
    void handleUsbDetach();
    // Emits the status when it changed, or when `newPackage` says a package
    // arrived over the serial port (each one is pasted).
    void updateMediaStatus(bool newPackage = false);
    int comStatus();
    void onDriveNotMounted(const QStringList& blockDevices, bool bNewArrival);

    WinUSBHandler* m_usbHandler = nullptr;
    COMHandler* m_comHandler = nullptr;
    std::unique_ptr<VolumeMounter> m_mounter;
    DriveAutomount* m_automount = nullptr;
    SafeRemoval* m_removal = nullptr;
    bool m_usbPresent = false;
    int m_startRound = 0; // a start waiting for the drive list belongs to this round
    bool m_comPresent = false;
    bool m_usbHasData = false;
    int m_lastStatus = 0;
    int m_comState = COM_CLOSED;
};
