#include "engine/mediamonitor.h"
#include "engine/clipboardpackage.h"
#include "engine/driveautomount.h"
#include "engine/saferemoval.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "platform/usbbus.h"
#include "platform/volumemounter.h"

#include <QMetaEnum>

namespace {
// Media services.
const char kStarLine[] = "**************************************************************";
const char kUsbBanner[] = "*\tVudived Ezarovaza File : starting USB media service...\t*";
const char kComBanner[] = "*\tVudived Ezarovaza File : starting COM media service...\t*";
const char kUsbDisabled[] = " *************** USB MEDIA DISABLED. ******************";
const char kComDisabled[] = "**************** COM PORT MEDIA DISABLED.***************";
const char kGettingPaths[] = "Vudived Ezarovaza File : getting device paths...";
const char kNoPaths[] = " !!! Device paths array is empty! No USB device detected!!!";
const char kUsbNotStarted[] = "* Vudived Ezarovaza File : USB media service NOT started";
const char kPathsDetected[] = "\t... device paths : %s detected sucessfully !";
const char kCheckingAutorun[] = "Vudived Ezarovaza File : checking autorun";
const char kUsbStarted[] = "* Vudived Ezarovaza File : USB media service started";
const char kComStarting[] = "+++ Vudived Ezarovaza File : starting COM PORT media service...";
const char kComStarted[] = "+++ Vudived Ezarovaza File : COM media service started";
const char kUsbStopping[] = "--- Vudived Ezarovaza File : stopping USB media service...";
const char kUsbStopped[] = "--- Vudived Ezarovaza File : USB media service stopped";
const char kComStopping[] = "--- Vudived Ezarovaza File : stopping COM media service...";
const char kComStopped[] = "--- Vudived Ezarovaza File : COM media service stopped";
const char kUsbStateChange[] = "Vudived Ezarovaza File : USB device changes state : %d";
const char kHandlingArrival[] = "Vudived Ezarovaza File : handling USB device arrival";
const char kArrivalNoPaths[] = "Vudived Ezarovaza File :cannot retrieve drive paths...";
const char kMetaPath[] = "Vudived Ezarovaza File : full path to meta data : %s";
const char kHandlingDetach[] = "Vudived Ezarovaza File : handling USB device detach";
const char kStatusNow[] = "Vudived Ezarovaza File : media status %d (%s)";

// Messages of the media status.
const char kRemovalRunning[] = "Vudived Ezarovaza File : the drive is not mounted again while its safe removal runs";
const char kMsgComError[] = "COM port has an error";
const char kMsgCorrupted[] = "Data has been corrupted during Copy-Paste operation";

using VCF = VirtualClipboardFile;
} // namespace

MediaMonitor::MediaMonitor(std::unique_ptr<UsbBus> bus, QObject* parent)
    : MediaMonitor(std::move(bus), VolumeMounter::create(), parent)
{
}

MediaMonitor::MediaMonitor(std::unique_ptr<UsbBus> bus, std::unique_ptr<VolumeMounter> mounter, QObject* parent)
    : QObject(parent), m_mounter(std::move(mounter))
{
    m_usbHandler = new WinUSBHandler(std::move(bus), this);
    // Whether a drive holds a package is looked at on the drive list's
    // worker: the GUI thread never waits for the drive's file system.
    m_usbHandler->setWatchedFile(ClipboardPackage::META_FILE_NAME);
    m_comHandler = new COMHandler(this);
    m_automount = new DriveAutomount(m_mounter.get(), this);
    connect(m_automount, &DriveAutomount::mounted, m_usbHandler, &WinUSBHandler::checkMounts);
    connect(m_automount, &DriveAutomount::customMessage, this, &MediaMonitor::customMessage);
    m_removal = new SafeRemoval(m_mounter.get(), this);
    // Whether a volume of the drive is mounted, as the bus tells it now.
    m_removal->setMountCheck([this](const QString& deviceId) {
        const QList<UsbVolume> volumes = m_usbHandler->driveVolumes();
        for (const UsbVolume& v : volumes) {
            if (v.deviceId == deviceId && !v.rootPath.isEmpty())
                return true;
        }
        return false;
    });
    // The volumes are listed on the watcher's worker: the check waits for a
    // list made after the power-off.
    m_removal->setMountRefresh([this](QObject* context, std::function<void()> done) {
        m_usbHandler->whenRefreshed(context, std::move(done));
    });
    connect(m_removal, &SafeRemoval::unmounted, m_automount, &DriveAutomount::holdOff);
    connect(m_removal, &SafeRemoval::unmounted, m_usbHandler, &WinUSBHandler::checkMounts);
    connect(m_removal, &SafeRemoval::finished, this,
            [this](bool, int iMsgType, const QString& msgText) { emit customMessage(iMsgType, msgText); });
}

MediaMonitor::~MediaMonitor()
{
    stop();
    delete m_usbHandler;
    m_usbHandler = nullptr;
    delete m_comHandler;
    m_comHandler = nullptr;
    // The mounter's pending answers go with it, before their receivers.
    m_mounter.reset();
}

bool MediaMonitor::safelyRemoveDrive()
{
    QList<SafeRemoval::Volume> volumes;
    const QList<UsbVolume> driveVolumes = m_usbHandler->driveVolumes();
    for (const UsbVolume& v : driveVolumes) {
        if (!v.rootPath.isEmpty())
            volumes.append({v.rootPath, v.deviceId});
    }
    return m_removal->start(volumes);
}

bool MediaMonitor::isRemovingDrive() const
{
    return m_removal->isRunning();
}

void MediaMonitor::onDriveNotMounted(const QStringList& blockDevices, bool bNewArrival)
{
    // While a safe removal runs the drive is never mounted again, also when
    // it left and came back meanwhile: it is left alone until the removal
    // ends.
    if (m_removal->isRunning()) {
        LOG_INFO("%s", kRemovalRunning);
        return;
    }
    m_automount->onDriveNotMounted(blockDevices, bNewArrival);
}

void MediaMonitor::stop()
{
    ++m_startRound; // a start waiting for the drive list is void
    stopUsbService();
    stopComService();
}

void MediaMonitor::restart()
{
    stop();
    m_usbHandler->resetAttached();
    m_comHandler->closePort();
    start();
}

QString MediaMonitor::driveRoot() const
{
    QStringList paths;
    if (!m_usbHandler || !m_usbHandler->getDevicePaths(&paths) || paths.isEmpty())
        return QString();
    return paths.first();
}

void MediaMonitor::start()
{
    const int round = ++m_startRound;
    if (!readPref(prefs().usbTransferEnabled)) {
        LOG_WARNING("%s", kUsbDisabled);
        startComUnlessDrive();
    } else {
        startUsbService();
        // The drive list is made on the watcher's worker: the serial port is
        // looked for only once a list made now says no drive is there, so a
        // drive attached at start is never preceded by the serial service.
        if (!m_usbPresent)
            m_usbHandler->whenRefreshed(this, [this, round] {
                if (round == m_startRound)
                    startComUnlessDrive();
            });
    }
    updateMediaStatus();
}

void MediaMonitor::startComUnlessDrive()
{
    if (m_usbPresent)
        return;
    if (!readPref(prefs().comTransferEnabled))
        LOG_WARNING("%s", kComDisabled);
    else
        startComService();
}

void MediaMonitor::startUsbService()
{
    LOG_DEBUG("%s", kStarLine);
    LOG_DEBUG("%s", kUsbBanner);
    LOG_DEBUG("%s", kStarLine);
    m_usbHandler->startDetection();
    connect(m_usbHandler, &WinUSBHandler::deviceEvent, this, &MediaMonitor::onUSBStateChange, Qt::UniqueConnection);
    connect(m_usbHandler, &WinUSBHandler::autorunNotPatched, this, &MediaMonitor::autorunNotPatched,
            Qt::UniqueConnection);
    connect(m_usbHandler, &WinUSBHandler::driveNotMounted, this, &MediaMonitor::onDriveNotMounted,
            Qt::UniqueConnection);
    LOG_DEBUG("%s", kGettingPaths);
    QStringList paths;
    if (!m_usbHandler->getDevicePaths(&paths) || paths.isEmpty()) {
        LOG_WARNING("%s", kNoPaths);
        LOG_DEBUG("%s", kUsbNotStarted);
        LOG_DEBUG("%s", kStarLine);
        return;
    }
    LOG_DEBUG(kPathsDetected, qPrintable(paths.join(QLatin1Char(','))));
    m_usbPresent = true;
    LOG_WARNING("%s", kCheckingAutorun);
    m_usbHandler->checkAutorun();
    LOG_DEBUG("%s", kUsbStarted);
    LOG_DEBUG("%s", kStarLine);
}

void MediaMonitor::startComService()
{
    LOG_DEBUG("%s", kStarLine);
    LOG_DEBUG("%s", kComBanner);
    LOG_DEBUG("%s", kStarLine);
    connect(m_comHandler, &COMHandler::comDeviceEvent, this, &MediaMonitor::onCOMStateChange, Qt::UniqueConnection);
    LOG_DEBUG("%s", kComStarting);
    // The port is looked for on the handler's detection thread; the
    // outcome comes as its state.
    m_comHandler->requestOpen();
    LOG_DEBUG("%s", kComStarted);
}

void MediaMonitor::stopUsbService()
{
    LOG_DEBUG("%s", kUsbStopping);
    if (m_usbHandler)
        disconnect(m_usbHandler, nullptr, this, nullptr);
    m_usbPresent = false;
    m_usbHasData = false;
    LOG_DEBUG("%s", kUsbStopped);
}

void MediaMonitor::stopComService()
{
    LOG_DEBUG("%s", kComStopping);
    if (m_comHandler)
        disconnect(m_comHandler, nullptr, this, nullptr);
    m_comPresent = false;
    m_comState = COM_CLOSED;
    LOG_DEBUG("%s", kComStopped);
}

void MediaMonitor::onUSBStateChange(WinUSBHandler::DEVICE_EVENT_TYPE evType, const QStringList& devPaths)
{
    Q_UNUSED(devPaths);
    LOG_DEBUG(kUsbStateChange, int(evType));
    if (evType == WinUSBHandler::DEVICE_ATTACHED)
        handleUsbArrival();
    else if (evType == WinUSBHandler::DEVICE_DETACHED)
        handleUsbDetach();
}

void MediaMonitor::handleUsbArrival()
{
    LOG_DEBUG("%s", kHandlingArrival);
    QStringList paths;
    if (!m_usbHandler->getDevicePaths(&paths) || paths.isEmpty()) {
        LOG_ERROR("%s", kArrivalNoPaths);
        m_usbPresent = false;
        return;
    }
    m_usbPresent = true;
    stopComService();
    m_comHandler->closePort();
    const QString metaPath = paths.first() + ClipboardPackage::META_FILE_NAME;
    LOG_DEBUG(kMetaPath, qPrintable(metaPath));
    m_usbHasData = m_usbHandler->holdsWatchedFile(paths.first());
    updateMediaStatus();
}

void MediaMonitor::handleUsbDetach()
{
    LOG_WARNING("%s", kHandlingDetach);
    emit driveLeft();
    m_usbHasData = false;
    m_usbPresent = false;
    if (readPref(prefs().comTransferEnabled))
        startComService();
    updateMediaStatus();
}

void MediaMonitor::onCOMStateChange(COM_STATE_TYPE evType)
{
    m_comState = evType;
    // Every package fetched from the device is new (its GUID differs from
    // the last one taken): two fetched on consecutive polls give the same
    // status twice, and the second must still be pasted.
    updateMediaStatus(evType == COM_NEW_DATA);
}

void MediaMonitor::updateMediaStatus(bool newPackage)
{
    bool usbEnabled, comEnabled;
    {
        QMutexLocker lock(CQTConfigMgr::instance().mutex());
        usbEnabled = prefs().usbTransferEnabled;
        comEnabled = prefs().comTransferEnabled;
    }
    int status = VCF::MEDIA_NONE;
    if (m_usbPresent && usbEnabled)
        status = m_usbHasData ? VCF::MEDIA_USB_NEW_DATA : VCF::MEDIA_USB_PRESENT;
    else if (comEnabled)
        status = comStatus();
    if (status == m_lastStatus && !(newPackage && status == VCF::MEDIA_COM_NEW_DATA))
        return;
    const bool silent = m_lastStatus == VCF::MEDIA_COM_NEW_DATA && status == VCF::MEDIA_COM_WRITTEN;
    m_lastStatus = status;
    // Every change of the status is logged by name: the state the tray shows,
    // which the demo and anyone reading the log can follow.
    const char* name = QMetaEnum::fromType<VCF::MEDIA_STATUS>().valueToKey(status);
    LOG_INFO(kStatusNow, status, name ? name : "?");
    if (silent)
        return;
    emit statusChanged(status);
    if (status == VCF::MEDIA_USB_NEW_DATA || status == VCF::MEDIA_COM_NEW_DATA)
        emit packageArrived(status == VCF::MEDIA_USB_NEW_DATA);
}

// The status of the serial medium from the port's state; tells the user of
// a port error and of a package that arrived damaged.
int MediaMonitor::comStatus()
{
    m_comPresent = true;
    switch (m_comState) {
    case COM_PRESENT: return VCF::MEDIA_COM_PRESENT;
    case COM_NEW_DATA: return VCF::MEDIA_COM_NEW_DATA;
    case COM_DATA_WRITTEN: return VCF::MEDIA_COM_WRITTEN;
    case COM_DATA_FAILED:
        if (m_lastStatus != VCF::MEDIA_DATA_CORRUPTED)
            emit customMessage(VCF::MSG_ERROR, QString::fromLatin1(kMsgCorrupted));
        return VCF::MEDIA_DATA_CORRUPTED;
    case COM_NOT_FOUND:
    case COM_ERROR:
        if (readPref(prefs().showMsgComError))
            emit customMessage(VCF::MSG_ERROR, QString::fromLatin1(kMsgComError));
        break;
    default: break;
    }
    m_comPresent = false;
    return VCF::MEDIA_NONE;
}
