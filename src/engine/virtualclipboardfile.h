#pragma once
// The clipboard engine: copies the clipboard to the medium in use and pastes
// what arrives on it. It is a façade over small parts with one job each:
// MediaMonitor (the two media and the media status), DriveWriter with its
// CopyJobRunner (packages and file copies to the drive), DriveStore (the
// meta file), PackageUnpacker (what of a package may reach the clipboard).
#include "comhandler/comhandler.h"
#include "engine/fileallowance.h"
#include "winusbhandler/winusbhandler.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class DriveWriter;
class MediaMonitor;
class PasteRunner;
class SerialSender;
class TransferProgress;
class QClipboard;
class TransferLog;
struct TransferEntry;
class QMimeData;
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

    // Copies the clipboard content to the medium in use. For the drive:
    // true when the copy started (its end is told by copyEnded); for the
    // serial port: true when the write was handed to the port's worker,
    // MEDIA_COM_WRITTEN follows when it is done.
    bool pushData(QClipboard* clipboard);
    // Starts placing the package waiting on the medium into the clipboard:
    // it is read and checked on the paste worker, and the clipboard is set
    // when that ends; pasteFinished() tells the outcome. Pastes follow each
    // other in the order they were started.
    void pullData(QClipboard* clipboard);
    // Stops both media and starts them again as the preferences now say.
    void restartMedia();

    // The drive can be removed safely now: it is in use as the medium, no
    // copy to it runs and no removal either.
    bool canSafelyRemoveDrive() const;
    // Makes the drive's data durable, unmounts it and powers it off where
    // allowed; the outcome reaches the user through customMessage. False,
    // with nothing done, when canSafelyRemoveDrive() says no.
    bool safelyRemoveDrive();

    // Filters (see FileAllowance).
    bool isAllowedForCopy(QString path);
    bool isAllowedForPaste(const QString& path);
    void loadFilterSets();

    // Serial size rule: `bytes` holds the serialised package on entry. When it
    // is not shorter than `limit`, the package is reduced to its plain text
    // (same GUID) and `bytes` replaced. True when `bytes` may be sent.
    static bool fitForSerial(QJsonObject& package, const QMimeData* mime, int limit, QByteArray* bytes);

    // Read access for the tray window and tests.
    bool isUsbPresent() const;
    bool isComPresent() const;
    int currentStatus() const;
    int currentCopyJobId() const;
    WinUSBHandler* usbWatcher() const;

signals:
    void startDriveWrite();
    void customMessage(int iMsgType, QString msgText);
    void mediaStatus(VirtualClipboardFile::MEDIA_STATUS);
    void autorunNotPatched();
    // A new package waits on the medium (announced right after the status
    // that shows it); the clipboard bridge decides to paste it.
    void packageArrived(bool fromDrive);
    // What to show of a long copy's progress; empty when it ended (or
    // there is nothing to show yet).
    void progressChanged(const QString& text);

    // --- Copies to the drive run on the copy thread ---
    // pushData returning true for the drive has started copy number
    // latestCopyId(); it ends with copyEnded, bWritten when its package is
    // on the drive. (For files the job's start is told by startDriveWrite.)
    void copyEnded(int iCopyId, bool bWritten);

public:
    int latestCopyId() const;
    // --- end of the copy thread's block ---

public slots:
    void onUSBStateChange(WinUSBHandler::DEVICE_EVENT_TYPE evType, const QStringList& devPaths);
    void onCOMStateChange(COM_STATE_TYPE evType);

private slots:
    void onWorkerFinished(int iID, bool bAborted, QString stampedRoot);
    void init();
    void cleanup();

private:
    void connectProgress();
    bool pickMedium(QString* root);
    bool imageFits(const QMimeData* mime);
    bool pushToSerial(QJsonObject& package, const QMimeData* mime, QByteArray* bytes);
    void noMediaForCopy();
    void tellRefusal(const QString& text);

    MediaMonitor* m_media = nullptr;
    DriveWriter* m_writer = nullptr;
    TransferProgress* m_progress = nullptr;
    TransferLog* m_log = nullptr;
    SerialSender* m_serialSender = nullptr;
    FileAllowance m_filters;
    // The direction policy allowed sending when last read (copy thread).
    bool m_sendAllowed = true;

    // The paste side on its worker thread (paste/pasterunner.h).
public:
    // Pastes started by pullData() that have not ended yet.
    int pastesPending() const;
signals:
    // A paste started by pullData() ended; `pasted` when the clipboard
    // received content. One per pullData(), in the order they were made.
    void pasteFinished(bool fromDrive, bool pasted);

private:
    PasteRunner* pasteRunner();
    PasteRunner* m_paste = nullptr;
    // End of the paste side.
};

Q_DECLARE_METATYPE(VirtualClipboardFile::MEDIA_STATUS)
