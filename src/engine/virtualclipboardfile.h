#pragma once
// The clipboard engine: owns the two media (the virtual drive through the USB
// watcher, the serial port through the serial handler), copies the clipboard
// to the medium in use, pastes what arrives on it, runs the file copy jobs and
// reports one media status to the tray window.
#include "comhandler/comhandler.h"
#include "engine/copyplan.h"
#include "engine/fileallowance.h"
#include "winusbhandler/winusbhandler.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

class QClipboard;
class QMimeData;
class QThread;
class UsbBus;

class VirtualClipboardFile : public QObject {
    Q_OBJECT
public:
    enum MEDIA_STATUS {
        MEDIA_NONE = 0,
        MEDIA_USB_PRESENT = 1,
        MEDIA_COM_PRESENT = 2,
        MEDIA_USB_NEW_DATA = 3,
        MEDIA_COM_NEW_DATA = 4,
        MEDIA_USB_WRITTEN = 5,
        MEDIA_COM_WRITTEN = 6,
        MEDIA_DATA_CORRUPTED = 7,
    };
    Q_ENUM(MEDIA_STATUS)

    // Types of customMessage.
    enum MSG_TYPE { MSG_INFO = 0, MSG_WARNING = 1, MSG_ERROR = 2 };
    Q_ENUM(MSG_TYPE)

    explicit VirtualClipboardFile(QObject* parent = nullptr);
    // Same, watching the given USB bus (a session of its own in tests).
    explicit VirtualClipboardFile(std::unique_ptr<UsbBus> bus, QObject* parent = nullptr);
    ~VirtualClipboardFile() override;

    // Copies the clipboard content to the medium in use; true when the
    // package reached it (for files: meta file written, copy job started).
    bool pushData(QClipboard* clipboard);
    // Places the package waiting on the medium into the clipboard; true when
    // the clipboard received content.
    bool pullData(QClipboard* clipboard);
    // Stops both media and starts them again as the preferences now say.
    void restartMedia();

    // Filters (see FileAllowance).
    bool isAllowedForCopy(QString path);
    bool isAllowedForPaste(const QString& path);
    void loadFilterSets();

    // Serial size rule: `bytes` holds the serialised package on entry. When it
    // is not shorter than `limit`, the package is reduced to its plain text
    // (same GUID) and `bytes` replaced. True when `bytes` may be sent.
    static bool fitForSerial(QJsonObject& package, const QMimeData* mime, int limit, QByteArray* bytes);

    // Read access for the tray window and tests.
    bool isUsbPresent() const { return usbPresent; }
    bool isComPresent() const { return comPresent; }
    int currentStatus() const { return lastStatus; }
    int currentCopyJobId() const { return copyJobId; }
    WinUSBHandler* usbWatcher() const { return usbHandler; }

signals:
    void startDriveWrite();
    void startDriveRead();
    void updateDriveStatus(QString& strStatus);
    void customMessage(int iMsgType, QString msgText);
    void mediaStatus(VirtualClipboardFile::MEDIA_STATUS);
    void autorunNotPatched();

public slots:
    void onUSBStateChange(WinUSBHandler::DEVICE_EVENT_TYPE evType, const QStringList& devPaths);
    void onCOMStateChange(COM_STATE_TYPE evType);

private slots:
    void onWorkerFinished(int iID, bool bAborted, QString stampedRoot);
    void onCopyFailed(int iID, QString strFileName);
    void onFlushFailed(int iID, QString reason);
    void init();
    void cleanup();

private:
    struct CopyJob {
        QPointer<QThread> thread;
        std::shared_ptr<std::atomic<bool>> abortFlag;
    };

    // The package of a file copy, written to the drive when its job ends
    // whole.
    struct PendingPackage {
        int jobId = 0;
        QString root;
        QByteArray bytes;
        QString guid;
    };

    bool pickMedium(QString* root);
    bool pushToSerial(QJsonObject& package, const QMimeData* mime, QByteArray* bytes);
    bool pushImage(const QStringList& formats, const QMimeData* mime, const QString& root);
    bool pushUrls(const QStringList& formats, const QMimeData* mime, const QString& root);
    bool prepareStorage(const QString& root, const QString& generalRootPath, const QString& stampedRootPath);
    bool writeDrivePackage(const QString& root, const QByteArray& bytes, const QByteArray& splice, int at,
                           const QString& guid, bool reportWritten);
    bool readDrivePackage(const QString& root, QJsonObject* package);
    bool readSerialPackage(QJsonObject* package);
    bool checkBounds(const QJsonObject& package);
    bool unpackPackage(const QJsonObject& package, const QString& root, QMimeData* mime);
    bool unpackCheckedImage(const QJsonObject& package, int index, QMimeData* mime);
    bool unpackUrls(const QJsonObject& package, QMimeData* mime, const QString& root);
    void startCopyJob(const QList<CopyPlan::Entry>& entries, const QString& stampedRoot);
    // Lets every job that is still running stop and waits for its thread.
    void stopCopyJobs();

    void startSequence();
    void startUsbService();
    void startComService();
    void stopUsbService();
    void stopComService();
    void handleUsbArrival();
    void handleUsbDetach();
    // Emits the media status when it changed, or when `newPackage` says a
    // package arrived over the serial port (each one is pasted).
    void updateMediaStatus(bool newPackage = false);
    void noMediaForCopy();

    QString metaFileName;
    WinUSBHandler* usbHandler = nullptr;
    COMHandler* comHandler = nullptr;
    bool usbPresent = false;
    bool comPresent = false;
    bool usbHasData = false;
    int copyJobId = 0;
    std::shared_ptr<std::atomic<bool>> abortFlag;
    int lastStatus = MEDIA_NONE;
    int comState = COM_CLOSED;
    FileAllowance filters;

    // Stamped root of the latest copy job: an older, aborted job that shares
    // it (same second) must not remove it.
    QString latestStampedRoot;
    // Why the latest job failed (empty: it did not): such a job reports the
    // failure, not the written state.
    QString failedReason;
    // The latest job has not reported its end yet.
    bool jobRunning = false;
    PendingPackage pending;
    QList<CopyJob> copyJobs;
};

Q_DECLARE_METATYPE(VirtualClipboardFile::MEDIA_STATUS)
