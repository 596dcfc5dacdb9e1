#include "engine/virtualclipboardfile.h"
#include "engine/clipboardpackage.h"
#include "engine/copyworker.h"
#include "engine/drivestore.h"
#include "engine/packagecheck.h"
#include "engine/pastesafety.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "platform/UsbBus.h"

#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <QUrl>

using namespace ClipboardPackage;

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
const char kComFailed[] = "+++ Vudived Ezarovaza File : COM media service failed to start";
const char kUsbStopping[] = "--- Vudived Ezarovaza File : stopping USB media service...";
const char kUsbStopped[] = "--- Vudived Ezarovaza File : USB media service stopped";
const char kComStopping[] = "--- Vudived Ezarovaza File : stopping COM media service...";
const char kComStopped[] = "--- Vudived Ezarovaza File : COM media service stopped";
const char kUsbStateChange[] = "Vudived Ezarovaza File : USB device changes state : %d";
const char kHandlingArrival[] = "Vudived Ezarovaza File : handling USB device arrival";
const char kArrivalNoPaths[] = "Vudived Ezarovaza File :cannot retrieve drive paths...";
const char kMetaPath[] = "Vudived Ezarovaza File : full path to meta data : %s";
const char kHandlingDetach[] = "Vudived Ezarovaza File : handling USB device detach";

// Messages of the media status.
const char kMsgComError[] = "COM port has an error";
const char kMsgCorrupted[] = "Data has been corrupted during Copy-Paste operation";

// Copy to the medium.
const char kPushingGeneral[] = "Vudived Ezarovaza File : pushing general data";
const char kPushCalled[] = "Vudived Ezarovaza File : push data called";
const char kMimeNull[] = "Vudived Ezarovaza File : MIME data is NULL";
const char kClipboardEmpty[] = "Vudived Ezarovaza File : clipboard holds no data, nothing to copy";
const char kOwnFormat[] = "Vudived Ezarovaza File : MIME data contains our OWN format, ignoring...";
const char kNoMedia[] = "Vudived Ezarovaza File : There is no ANY media to dump clipboard; USB - not present, COM - "
                        "not present; returning...";
const char kMsgNoMedia[] = "There is no available media for copying data";
const char kPushingToUsb[] = "Vudived Ezarovaza File : USB presents, pusing to USB device...";
const char kPushNoPaths[] = "Vudived Ezarovaza File :cannot retrieve drive paths- push to USB failed, will try COM media...";
const char kImagePushed[] = "--> IMAGE data has been pushed to USB device";
const char kMsgImageToCom[] = "Image data cannot be copied to COM device";
const char kImageToCom[] = "Vudived Ezarovaza File : Image data can not be pushed to COM device, failed.";
const char kMsgFilesOnlyUsb[] = "Files can be copied only through USB device";
const char kFilesOnlyUsb[] = "Vudived Ezarovaza File : FILES can be pushed ONLY to USB; failed.";
const char kFilesFailed[] = "--> Pushing files to USB device FAILED";
const char kMsgFileCopyFailed[] = "File copy operation failed; %1";
const char kCannotWriteMeta[] = "Vudived Ezarovaza File : cannot write META data file : %s";
const char kMsgCannotWriteMeta[] = "Cannot write META data to USB device";
const char kPushingToCom[] = "Vudived Ezarovaza File : Pushing data to COM device..";
const char kMsgNoRoom[] =
    "Data can be written ONLY to USB device due to size limit. Data size : %1 bytes, Storage size : %2 bytes";
const char kLogPrefix[] = "Vudived Ezarovaza File : ";
const char kWriteReason[] = "Vudived Ezarovaza File : the drive reports : %s";
const char kUnfitForDrive[] = "Vudived Ezarovaza File : the drive cannot hold %s";
const char kMsgUnfitForDrive[] = "Nothing was copied: the USB drive cannot hold %1";
const char kLeftOut[] = "Vudived Ezarovaza File : %s is a link, a special file or over the size limit, NOT copied";
const char kMsgLeftOut[] = "Not copied (links, special files or files over the size limit): %1";

// packUrls.
const char kPushingUrls[] = "Vudived Ezarovaza File : pushing data with URLs, formats : %s";
const char kGeneralRoot[] = "Vudived Ezarovaza File : general ROOT : %s";
const char kStampedRoot[] = "Vudived Ezarovaza File : stamped ROOT : %s";
const char kTranslating[] = "Vudived Ezarovaza File : translating original paths to virtual ones...";
const char kSchemeFile[] = "Vudived Ezarovaza File : URL scheme is file!, strPathOrig : %s, strPath native : %s";
const char kNotAllowedCopy[] = "Vudived Ezarovaza File : file %s is NOT ALLOWED to copy...";
const char kReasonNotAllowed[] = "file %1 is not allowed for copy";
const char kScheme[] = "Vudived Ezarovaza File : URL scheme : %s";
const char kTranslatedEmpty[] = "Vudived Ezarovaza File : URL translated list is empty !";
const char kReasonNoFiles[] = "No files to copy";
const char kOriginalEmpty[] = "Vudived Ezarovaza File : File original list is empty !";
const char kOriginalList[] = "Vudived Ezarovaza File : file list original : %s";
const char kCleaning[] = "Vudived Ezarovaza File : cleaning previous storages...";
const char kCreatingRoots[] = "Vudived Ezarovaza File : creating roots, general and stamped...";
const char kCannotCreateGeneral[] = "Vudived Ezarovaza File : cannot create general ROOT folder : %s";
const char kCannotCreateStamped[] = "Vudived Ezarovaza File : cannot create stamped ROOT folder : %s";
const char kReasonWriteProtected[] = "Write operation failed on USB device (write protected? )";

// Copy jobs.
const char kCopyingInThread[] = "Vudived Ezarovaza File : copying URLs in new thread...";
const char kWorkerFinished[] = "Vudived Ezarovaza File : copy worker finished";
const char kWorkerGraceful[] = "Vudived Ezarovaza File : copy worker finished gracefully";
const char kWorkerAborted[] = "Vudived Ezarovaza File : copy worker was aborted, cleaning previous storages...";
const char kReasonNotCopied[] = "file %1 could not be copied to the USB device";
const char kReasonNotDurable[] = "the copied files could not be made durable on the USB device (%1)";
const char kReasonDriveLeft[] = "the USB device was removed before the copy was complete";
const char kJobIncomplete[] = "Vudived Ezarovaza File : copy worker could not copy file %s, the copy is incomplete";
const char kSharedRootKept[] =
    "Vudived Ezarovaza File : aborted copy worker shares its folder %s with the latest job, folder kept";

// Paste from the medium.
const char kPulling[] = "Vudived Ezarovaza File : pulling general data";
const char kPullNoPaths[] = "Vudived Ezarovaza File : cannot retrieve drive paths, USB device unreacheable, trying COM...";
const char kCannotOpenMeta[] = "Vudived Ezarovaza File :cannot open META data file : %s";
const char kCannotParseFile[] = "Vudived Ezarovaza File :cannot PARSE JSON data; file : %s";
const char kSameGuid[] = "Vudived Ezarovaza File : USB data contains the same GUID. Ignoring reading...";
const char kComEmpty[] = "Vudived Ezarovaza File : cannot read data from COMM..., exiting...";
const char kCannotParse[] = "Vudived Ezarovaza File :cannot PARSE JSON data";
const char kPullingImage[] = "Vudived Ezarovaza File :pulling data with image";
const char kPullingUrls[] = "Vudived Ezarovaza File :pulling data with URLs";
const char kFoundUrl[] = "Vudived Ezarovaza File : found URL and read path : %s";
const char kTranslatedPath[] = "Vudived Ezarovaza File : and translated path path : %s";
const char kNotAllowedPaste[] = "Vudived Ezarovaza File : file %s is NOT ALLOWED to PASTE...";
const char kOutsideStorage[] =
    "Vudived Ezarovaza File : URL %s does not point into the storage folder of the USB device, NOT ALLOWED to PASTE...";
const char kUrlsWithoutDrive[] =
    "Vudived Ezarovaza File : URL data cannot be pasted without USB device (no drive to point into), ignoring...";
const char kFileListFormat[] =
    "Vudived Ezarovaza File : format %s carries file locations outside a URL package, NOT ALLOWED to PASTE...";
const char kMetaTooLarge[] = "Vudived Ezarovaza File : META data file %s is larger than %lld bytes, NOT pasted";
const char kPackageRefused[] = "Vudived Ezarovaza File : package refused, NOT pasted : %s";
const char kNothingToPaste[] = "Vudived Ezarovaza File : the package carries no content, the clipboard is left as it is";
const char kStorageNotReal[] =
    "Vudived Ezarovaza File : storage folder %s is not a real folder of the USB device, NOT ALLOWED to PASTE...";
const char kPasteRefusedWhy[] = "Vudived Ezarovaza File : %s NOT ALLOWED to PASTE : %s";
const char kPastedListEmpty[] = "Vudived Ezarovaza File : translatedURLListWithDriveLetter list is empty !";

const QChar kSep = QDir::separator();

// Targets of the X11 selection protocol that show up in the format list but
// are not content; reading them can block.
bool isSelectionTarget(const QString& name)
{
    static const QSet<QString> targets = {
        QStringLiteral("TARGETS"),          QStringLiteral("MULTIPLE"),         QStringLiteral("TIMESTAMP"),
        QStringLiteral("SAVE_TARGETS"),     QStringLiteral("DELETE"),           QStringLiteral("INSERT_PROPERTY"),
        QStringLiteral("INSERT_SELECTION"), QStringLiteral("INCR"),             QStringLiteral("ATOM_PAIR"),
    };
    return targets.contains(name);
}

QStringList contentFormats(const QStringList& formats)
{
    QStringList out;
    for (const QString& f : formats) {
        if (!isSelectionTarget(f))
            out.append(f);
    }
    return out;
}

// Formats whose content is a list of file locations. A copy of files always
// travels as a URL package, whose locations are checked; in a general
// package such a format could point anywhere and is not pasted.
bool isFileListFormat(const QString& name)
{
    static const QSet<QString> formats = {
        QStringLiteral("text/uri-list"),
        QStringLiteral("x-special/gnome-copied-files"),
        QStringLiteral("application/x-kde-cutselection"),
    };
    return formats.contains(name.toLower());
}

// A URL as a package stores it: Base64 of its UTF-8 text.
QString storedUrl(const QUrl& url)
{
    return QString::fromLatin1(url.toString().toUtf8().toBase64());
}

// Base64 of the clipboard image encoded as PNG (what an image package holds
// in data entry 0).
QByteArray encodedImage(const QMimeData* mime)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    qvariant_cast<QImage>(mime->imageData()).save(&buffer, IMAGE_ENCODING);
    buffer.close();
    return png.toBase64();
}

// Offset in a serialised package, whose data entry 0 is the empty string,
// of the place between that entry's two quotes; 0 when not found. The GUID
// text holds no quote, so the first "data" key is the member.
int imageDataOffset(const QByteArray& serialized)
{
    static const QByteArray key = QByteArrayLiteral("\"data\":[\"\"");
    const int at = serialized.indexOf(key);
    return at < 0 ? 0 : at + key.size() - 1;
}

// True when `path` lies inside `folder` (both absolute, cleaned).
bool isInside(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix) && path.size() > prefix.size();
}
} // namespace

VirtualClipboardFile::VirtualClipboardFile(QObject* parent) : VirtualClipboardFile(UsbBus::create(), parent) {}

VirtualClipboardFile::VirtualClipboardFile(std::unique_ptr<UsbBus> bus, QObject* parent) : QObject(parent)
{
    qRegisterMetaType<VirtualClipboardFile::MEDIA_STATUS>("VirtualClipboardFile::MEDIA_STATUS");
    usbHandler = new WinUSBHandler(std::move(bus), this);
    comHandler = new COMHandler(this);
    QTimer::singleShot(1000, this, &VirtualClipboardFile::init);
}

VirtualClipboardFile::~VirtualClipboardFile()
{
    cleanup();
    stopCopyJobs();
    delete usbHandler;
    usbHandler = nullptr;
    delete comHandler;
    comHandler = nullptr;
}

// ---------------------------------------------------------------- filters

bool VirtualClipboardFile::isAllowedForCopy(QString path)
{
    return filters.isAllowedForCopy(std::move(path));
}

bool VirtualClipboardFile::isAllowedForPaste(const QString& path)
{
    return filters.isAllowedForPaste(path);
}

void VirtualClipboardFile::loadFilterSets()
{
    metaFileName = META_FILE_NAME;
    filters.loadFilterSets();
}

// ---------------------------------------------------------------- media services

void VirtualClipboardFile::init()
{
    loadFilterSets();
    startSequence();
}

void VirtualClipboardFile::startSequence()
{
    if (!readPref(prefs().usbTransferEnabled))
        LOG_WARNING("%s", kUsbDisabled);
    else
        startUsbService();
    if (!usbPresent) {
        if (!readPref(prefs().comTransferEnabled))
            LOG_WARNING("%s", kComDisabled);
        else
            startComService();
    }
    updateMediaStatus();
}

void VirtualClipboardFile::startUsbService()
{
    LOG_DEBUG("%s", kStarLine);
    LOG_DEBUG("%s", kUsbBanner);
    LOG_DEBUG("%s", kStarLine);
    usbHandler->startDetection();
    connect(usbHandler, &WinUSBHandler::deviceEvent, this, &VirtualClipboardFile::onUSBStateChange,
            Qt::UniqueConnection);
    connect(usbHandler, &WinUSBHandler::autorunNotPatched, this, &VirtualClipboardFile::autorunNotPatched,
            Qt::UniqueConnection);
    LOG_DEBUG("%s", kGettingPaths);
    QStringList paths;
    if (!usbHandler->getDevicePaths(&paths) || paths.isEmpty()) {
        LOG_WARNING("%s", kNoPaths);
        LOG_DEBUG("%s", kUsbNotStarted);
        LOG_DEBUG("%s", kStarLine);
        return;
    }
    LOG_DEBUG(kPathsDetected, qPrintable(paths.join(QLatin1Char(','))));
    usbPresent = true;
    LOG_WARNING("%s", kCheckingAutorun);
    usbHandler->checkAutorun();
    LOG_DEBUG("%s", kUsbStarted);
    LOG_DEBUG("%s", kStarLine);
}

void VirtualClipboardFile::startComService()
{
    LOG_DEBUG("%s", kStarLine);
    LOG_DEBUG("%s", kComBanner);
    LOG_DEBUG("%s", kStarLine);
    connect(comHandler, &COMHandler::comDeviceEvent, this, &VirtualClipboardFile::onCOMStateChange,
            Qt::UniqueConnection);
    LOG_DEBUG("%s", kComStarting);
    if (comHandler->openPort())
        LOG_DEBUG("%s", kComStarted);
    else
        LOG_ERROR("%s", kComFailed);
}

void VirtualClipboardFile::stopUsbService()
{
    LOG_DEBUG("%s", kUsbStopping);
    if (usbHandler)
        disconnect(usbHandler, nullptr, this, nullptr);
    usbPresent = false;
    usbHasData = false;
    LOG_DEBUG("%s", kUsbStopped);
}

void VirtualClipboardFile::stopComService()
{
    LOG_DEBUG("%s", kComStopping);
    if (comHandler)
        disconnect(comHandler, nullptr, this, nullptr);
    comPresent = false;
    comState = COM_CLOSED;
    LOG_DEBUG("%s", kComStopped);
}

void VirtualClipboardFile::cleanup()
{
    stopUsbService();
    stopComService();
}

void VirtualClipboardFile::restartMedia()
{
    stopUsbService();
    stopComService();
    usbHandler->resetAttached();
    comHandler->closePort();
    loadFilterSets();
    startSequence();
}

void VirtualClipboardFile::onUSBStateChange(WinUSBHandler::DEVICE_EVENT_TYPE evType, const QStringList& devPaths)
{
    Q_UNUSED(devPaths);
    LOG_DEBUG(kUsbStateChange, int(evType));
    if (evType == WinUSBHandler::DEVICE_ATTACHED)
        handleUsbArrival();
    else if (evType == WinUSBHandler::DEVICE_DETACHED)
        handleUsbDetach();
}

void VirtualClipboardFile::handleUsbArrival()
{
    LOG_DEBUG("%s", kHandlingArrival);
    QStringList paths;
    if (!usbHandler->getDevicePaths(&paths) || paths.isEmpty()) {
        LOG_ERROR("%s", kArrivalNoPaths);
        usbPresent = false;
        return;
    }
    usbPresent = true;
    stopComService();
    comHandler->closePort();
    const QString metaPath = paths.first() + metaFileName;
    LOG_DEBUG(kMetaPath, qPrintable(metaPath));
    const QFileInfo meta(metaPath);
    usbHasData = meta.isFile() && meta.size() > 0;
    updateMediaStatus();
}

void VirtualClipboardFile::handleUsbDetach()
{
    LOG_WARNING("%s", kHandlingDetach);
    if (jobRunning && abortFlag && !abortFlag->load()) {
        // The drive left before the copy was whole and durable: the copy
        // failed, and no package will point at its files.
        abortFlag->store(true);
        pending = PendingPackage();
        LOG_ERROR("%s", kFilesFailed);
        emit customMessage(MSG_ERROR,
                           QString::fromLatin1(kMsgFileCopyFailed).arg(QString::fromLatin1(kReasonDriveLeft)));
    }
    usbHasData = false;
    usbPresent = false;
    if (readPref(prefs().comTransferEnabled))
        startComService();
    updateMediaStatus();
}

void VirtualClipboardFile::onCOMStateChange(COM_STATE_TYPE evType)
{
    comState = evType;
    // Every package fetched from the device is new (its GUID differs from
    // the last one taken): two fetched on consecutive polls give the same
    // status twice, and the second must still be pasted.
    updateMediaStatus(evType == COM_NEW_DATA);
}

void VirtualClipboardFile::updateMediaStatus(bool newPackage)
{
    int usbEnabled, comEnabled, showComError;
    {
        QMutexLocker lock(CQTConfigMgr::instance().mutex());
        usbEnabled = prefs().usbTransferEnabled;
        comEnabled = prefs().comTransferEnabled;
        showComError = prefs().showMsgComError;
    }
    int status = MEDIA_NONE;
    if (usbPresent && usbEnabled) {
        status = usbHasData ? MEDIA_USB_NEW_DATA : MEDIA_USB_PRESENT;
    } else if (comEnabled) {
        switch (comState) {
        case COM_CLOSED:
            status = MEDIA_NONE;
            comPresent = false;
            break;
        case COM_PRESENT:
            status = MEDIA_COM_PRESENT;
            comPresent = true;
            break;
        case COM_NEW_DATA:
            status = MEDIA_COM_NEW_DATA;
            comPresent = true;
            break;
        case COM_DATA_WRITTEN:
            status = MEDIA_COM_WRITTEN;
            comPresent = true;
            break;
        case COM_NOT_FOUND:
        case COM_ERROR:
            status = MEDIA_NONE;
            comPresent = false;
            if (showComError)
                emit customMessage(MSG_ERROR, QString::fromLatin1(kMsgComError));
            break;
        case COM_DATA_FAILED:
            status = MEDIA_DATA_CORRUPTED;
            comPresent = true;
            if (lastStatus != MEDIA_DATA_CORRUPTED)
                emit customMessage(MSG_ERROR, QString::fromLatin1(kMsgCorrupted));
            break;
        default:
            status = MEDIA_NONE;
            break;
        }
    }
    if (status != lastStatus || (newPackage && status == MEDIA_COM_NEW_DATA)) {
        const bool silent = lastStatus == MEDIA_COM_NEW_DATA && status == MEDIA_COM_WRITTEN;
        lastStatus = status;
        if (!silent)
            emit mediaStatus(static_cast<MEDIA_STATUS>(status));
    }
}

// ---------------------------------------------------------------- copy to the medium

void VirtualClipboardFile::noMediaForCopy()
{
    LOG_ERROR("%s", kNoMedia);
    if (readPref(prefs().showMsgNoMedia))
        emit customMessage(MSG_WARNING, QString::fromLatin1(kMsgNoMedia));
}

bool VirtualClipboardFile::fitForSerial(QJsonObject& package, const QMimeData* mime, int limit, QByteArray* bytes)
{
    if (bytes->size() < limit)
        return true;
    const QString guid = package.value(KEY_GUID).toString();
    packPlainText(package, QStringList(), mime);
    *bytes = stamp(package, guid);
    return bytes->size() < limit;
}

bool VirtualClipboardFile::pushData(QClipboard* clipboard)
{
    LOG_DEBUG("%s", kPushingGeneral);
    // A new copy replaces whatever is still under way: a running file copy
    // stops and its package is never written.
    if (abortFlag)
        abortFlag->store(true);
    pending = PendingPackage();
    LOG_DEBUG("%s", kPushCalled);

    const QMimeData* mime = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!mime) {
        LOG_ERROR("%s", kMimeNull);
        return false;
    }
    const QStringList allFormats = mime->formats();
    if (hasOwnMarker(allFormats)) {
        LOG_WARNING("%s", kOwnFormat);
        return false;
    }
    // On X11 the clipboard empties when the program that owned it exits. An
    // empty clipboard is nothing to copy: sending it would overwrite the
    // package still waiting on the medium and wipe the other computer's
    // clipboard.
    const QStringList formats = contentFormats(allFormats);
    if (formats.isEmpty()) {
        LOG_WARNING("%s", kClipboardEmpty);
        return false;
    }
    QString root;
    if (!pickMedium(&root))
        return false;
    const bool useDrive = !root.isEmpty();

    QJsonObject package;
    if (mime->hasImage()) {
        if (!useDrive) {
            emit customMessage(MSG_WARNING, QString::fromLatin1(kMsgImageToCom));
            LOG_ERROR("%s", kImageToCom);
            return false;
        }
        return pushImage(formats, mime, root);
    }
    if (mime->hasUrls()) {
        const QList<QUrl> list = mime->urls();
        if (list.size() == 1 && list.first().scheme().toLower() != QLatin1String("file")) {
            packPlainText(package, formats, mime);
        } else if (!useDrive) {
            emit customMessage(MSG_WARNING, QString::fromLatin1(kMsgFilesOnlyUsb));
            LOG_ERROR("%s", kFilesOnlyUsb);
            return false;
        } else {
            return pushUrls(formats, mime, root);
        }
    } else {
        packFormats(package, formats, mime);
    }

    const QString guid = newGuid();
    QByteArray bytes = stamp(package, guid);
    // A single link sent as text reports no written state.
    if (useDrive)
        return writeDrivePackage(root, bytes, QByteArray(), 0, guid, !mime->hasUrls());
    return pushToSerial(package, mime, &bytes);
}

// The drive is written only with a root path in hand: a drive that the
// watcher does not report as attached is passed over for the serial port.
// True with `root` set for the drive, or empty for the serial port.
bool VirtualClipboardFile::pickMedium(QString* root)
{
    root->clear();
    if (!usbPresent && !comPresent) {
        noMediaForCopy();
        return false;
    }
    if (usbPresent && usbHandler->isAttached()) {
        LOG_DEBUG("%s", kPushingToUsb);
        QStringList paths;
        if (!usbHandler->getDevicePaths(&paths) || paths.isEmpty()) {
            LOG_ERROR("%s", kPushNoPaths);
            usbPresent = false;
        } else {
            *root = paths.first();
            return true;
        }
    }
    if (!comPresent) {
        noMediaForCopy();
        return false;
    }
    return true;
}

bool VirtualClipboardFile::pushToSerial(QJsonObject& package, const QMimeData* mime, QByteArray* bytes)
{
    const int limit = maxPackageSize();
    if (fitForSerial(package, mime, limit, bytes)) {
        LOG_DEBUG("%s", kPushingToCom);
        if (!comHandler->writePackage(*bytes))
            return false;
        emit mediaStatus(MEDIA_COM_WRITTEN);
        return true;
    }
    const QString text = QString::fromLatin1(kMsgNoRoom).arg(bytes->size()).arg(limit);
    LOG_WARNING("%s%s", kLogPrefix, qPrintable(text));
    if (readPref(prefs().showMsgNoRoom))
        emit customMessage(MSG_WARNING, text);
    return false;
}

// The image's Base64 text is kept out of the JSON objects and spliced into
// the serialised package when it is written: the same bytes as the JSON
// writer gives, without its copies of a large image.
bool VirtualClipboardFile::pushImage(const QStringList& formats, const QMimeData* mime, const QString& root)
{
    QJsonObject package;
    packFormats(package, formats, mime);
    QJsonArray kinds = formatsOf(package);
    kinds.replace(0, IMAGE_FORMAT);
    package.insert(KEY_FORMATS, kinds);
    const QByteArray imageBase64 = encodedImage(mime);
    LOG_DEBUG("%s", kImagePushed);
    const QString guid = newGuid();
    const QByteArray bytes = stamp(package, guid);
    const int at = imageDataOffset(bytes);
    if (at <= 0) {
        LOG_ERROR(kCannotWriteMeta, qPrintable(root + metaFileName));
        emit customMessage(MSG_ERROR, QString::fromLatin1(kMsgCannotWriteMeta));
        return false;
    }
    return writeDrivePackage(root, bytes, imageBase64, at, guid, true);
}

// Writes the package as the drive's meta file (with `splice` inserted at
// offset `at` when given), durable before anything is reported. A package
// that cannot be written leaves the drive's meta file as it was.
bool VirtualClipboardFile::writeDrivePackage(const QString& root, const QByteArray& bytes, const QByteArray& splice,
                                             int at, const QString& guid, bool reportWritten)
{
    const QString metaPath = root + metaFileName;
    QString why;
    const bool written = splice.isEmpty()
                             ? DriveStore::writeMeta(metaPath, bytes, QByteArray(), QByteArray(), &why)
                             : DriveStore::writeMeta(metaPath, bytes.left(at), splice, bytes.mid(at), &why);
    if (!written) {
        LOG_ERROR(kCannotWriteMeta, qPrintable(metaPath));
        LOG_ERROR(kWriteReason, qPrintable(why));
        emit customMessage(MSG_ERROR, QString::fromLatin1(kMsgCannotWriteMeta));
        return false;
    }
    writePref(prefs().lastUsbDataGuid, guid);
    if (reportWritten)
        emit mediaStatus(MEDIA_USB_WRITTEN);
    return true;
}

// A copy of files: what the drive will hold is worked out first, and nothing
// is written when the drive cannot hold it. The drive then holds no package
// while its storage is replaced; the package is written by the copy job's
// end, once every file is whole and durable.
bool VirtualClipboardFile::pushUrls(const QStringList& formats, const QMimeData* mime, const QString& root)
{
    LOG_DEBUG(kPushingUrls, qPrintable(formats.join(QLatin1Char(','))));
    const QString generalRootPath = QStringLiteral("%1%2%3").arg(root, STORAGE_FOLDER_NAME, kSep);
    const QString stampedRootPath =
        QStringLiteral("%1%2%3%4%5").arg(root, STORAGE_FOLDER_NAME, kSep, makeTimeStamp(), kSep);
    LOG_DEBUG(kGeneralRoot, qPrintable(generalRootPath));
    LOG_DEBUG(kStampedRoot, qPrintable(stampedRootPath));
    LOG_DEBUG("%s", kTranslating);

    const QList<QUrl> urls = mime->urls();
    QStringList sources;
    for (const QUrl& url : urls) {
        if (url.scheme() == QLatin1String("file"))
            sources.append(CopyPlan::cleanSource(url.toLocalFile()));
    }
    const CopyPlan::Plan plan = CopyPlan::build(
        sources, [this](const QString& path) { return isAllowedForCopy(path); },
        QFileInfo(generalRootPath).canonicalFilePath());
    QString reason;
    for (const QString& path : plan.refusedTops) {
        LOG_WARNING(kNotAllowedCopy, qPrintable(path));
        reason = QString::fromLatin1(kReasonNotAllowed).arg(path);
    }
    if (!plan.unfit.isEmpty()) {
        for (const QString& line : plan.unfit)
            LOG_ERROR(kUnfitForDrive, qPrintable(line));
        emit customMessage(MSG_ERROR, QString::fromLatin1(kMsgUnfitForDrive).arg(plan.unfit.join(QStringLiteral("; "))));
        return false;
    }

    QJsonArray stored;
    for (const QUrl& url : urls) {
        if (url.scheme() == QLatin1String("file")) {
            const QString path = CopyPlan::cleanSource(url.toLocalFile());
            LOG_DEBUG(kSchemeFile, qPrintable(url.path()), qPrintable(path));
            if (plan.tops.contains(path))
                stored.append(storedUrl(toVirtualUrl(stampedRootPath, root, path, kSep)));
        } else {
            LOG_DEBUG(kScheme, qPrintable(url.scheme()));
            stored.append(storedUrl(url));
        }
    }
    if (stored.isEmpty()) {
        LOG_WARNING("%s", kTranslatedEmpty);
        LOG_ERROR("%s", kFilesFailed);
        emit customMessage(MSG_ERROR, QString::fromLatin1(kMsgFileCopyFailed)
                                          .arg(reason.isEmpty() ? QString::fromLatin1(kReasonNoFiles) : reason));
        return false;
    }
    QJsonObject package;
    package.insert(KEY_FORMATS, QJsonArray{URL_FORMAT});
    package.insert(KEY_DATA, QJsonArray{stored});
    const QString guid = newGuid();
    const QByteArray bytes = stamp(package, guid);
    if (plan.tops.isEmpty()) {
        // Links without files: the package alone, no copy job.
        LOG_WARNING("%s", kOriginalEmpty);
        return writeDrivePackage(root, bytes, QByteArray(), 0, guid, false);
    }
    LOG_DEBUG(kOriginalList, qPrintable(plan.tops.join(QLatin1Char(','))));
    if (!prepareStorage(root, generalRootPath, stampedRootPath))
        return false;
    for (const QString& path : plan.leftOut)
        LOG_WARNING(kLeftOut, qPrintable(path));
    if (!plan.leftOut.isEmpty())
        emit customMessage(MSG_WARNING, QString::fromLatin1(kMsgLeftOut).arg(plan.leftOut.join(QStringLiteral("; "))));
    pending = PendingPackage{copyJobId + 1, root, bytes, guid};
    startCopyJob(plan.entries, stampedRootPath);
    return true;
}

// Removes the drive's package and its storage, and makes the job's folders.
bool VirtualClipboardFile::prepareStorage(const QString& root, const QString& generalRootPath,
                                          const QString& stampedRootPath)
{
    const QString metaPath = root + metaFileName;
    if (!DriveStore::removeMeta(metaPath)) {
        LOG_ERROR(kCannotWriteMeta, qPrintable(metaPath));
        emit customMessage(MSG_ERROR, QString::fromLatin1(kMsgCannotWriteMeta));
        return false;
    }
    LOG_DEBUG("%s", kCleaning);
    QDir(generalRootPath).removeRecursively();
    LOG_DEBUG("%s", kCreatingRoots);
    if (!QFileInfo::exists(generalRootPath) && !QDir().mkdir(generalRootPath)) {
        LOG_DEBUG(kCannotCreateGeneral, qPrintable(generalRootPath));
    } else if (!QFileInfo::exists(stampedRootPath) && !QDir().mkdir(stampedRootPath)) {
        LOG_DEBUG(kCannotCreateStamped, qPrintable(stampedRootPath));
    } else {
        return true;
    }
    LOG_ERROR("%s", kFilesFailed);
    emit customMessage(MSG_ERROR,
                       QString::fromLatin1(kMsgFileCopyFailed).arg(QString::fromLatin1(kReasonWriteProtected)));
    return false;
}

// ---------------------------------------------------------------- copy jobs

void VirtualClipboardFile::startCopyJob(const QList<CopyPlan::Entry>& entries, const QString& stampedRoot)
{
    LOG_DEBUG("%s", kCopyingInThread);
    ++copyJobId;
    emit startDriveWrite();
    abortFlag = std::make_shared<std::atomic<bool>>(false);
    latestStampedRoot = stampedRoot;
    failedReason.clear();
    jobRunning = true;

    auto* worker = new CopyWorker(this, entries, stampedRoot, copyJobId, abortFlag);
    QThread* thread = CopyWorker::prepareThread(worker);
    connect(worker, &CopyWorker::copyFailed, this, &VirtualClipboardFile::onCopyFailed, Qt::QueuedConnection);
    connect(worker, &CopyWorker::flushFailed, this, &VirtualClipboardFile::onFlushFailed, Qt::QueuedConnection);
    connect(worker, &CopyWorker::finished, this, &VirtualClipboardFile::onWorkerFinished, Qt::QueuedConnection);
    // The thread object is released on this thread once it has really ended.
    connect(thread, &QThread::finished, this, [thread] {
        thread->wait();
        thread->deleteLater();
    }, Qt::QueuedConnection);

    // Forget jobs whose thread is gone, remember this one so that the
    // engine's end can stop it and wait for it.
    for (int i = copyJobs.size() - 1; i >= 0; --i) {
        if (copyJobs.at(i).thread.isNull())
            copyJobs.removeAt(i);
    }
    copyJobs.append(CopyJob{thread, abortFlag});
    thread->start(QThread::InheritPriority);
}

void VirtualClipboardFile::stopCopyJobs()
{
    for (const CopyJob& job : qAsConst(copyJobs)) {
        if (job.abortFlag)
            job.abortFlag->store(true);
    }
    for (const CopyJob& job : qAsConst(copyJobs)) {
        QThread* thread = job.thread.data();
        if (!thread)
            continue;
        thread->quit();
        thread->wait();
        delete thread;
    }
    copyJobs.clear();
}

void VirtualClipboardFile::onCopyFailed(int iID, QString strFileName)
{
    if (iID == copyJobId && failedReason.isEmpty()) {
        LOG_ERROR(kJobIncomplete, qPrintable(strFileName));
        failedReason = QString::fromLatin1(kReasonNotCopied).arg(strFileName);
    }
}

void VirtualClipboardFile::onFlushFailed(int iID, QString reason)
{
    if (iID == copyJobId && failedReason.isEmpty())
        failedReason = QString::fromLatin1(kReasonNotDurable).arg(reason);
}

void VirtualClipboardFile::onWorkerFinished(int iID, bool bAborted, QString stampedRoot)
{
    LOG_DEBUG("%s", kWorkerFinished);
    const bool current = iID == copyJobId;
    if (current)
        jobRunning = false;
    // The latest job counts as stopped also when its flag was set after its
    // last check (the clipboard changed, or the drive left).
    const bool stopped = bAborted || (current && abortFlag && abortFlag->load());
    if (stopped) {
        if (!current && QDir::cleanPath(stampedRoot) == QDir::cleanPath(latestStampedRoot)) {
            // Started in the same second as the latest job: the folder now
            // holds that job's files.
            LOG_WARNING(kSharedRootKept, qPrintable(stampedRoot));
            return;
        }
        LOG_DEBUG("%s", kWorkerAborted);
        QDir(stampedRoot).removeRecursively();
        return;
    }
    if (!current)
        return;
    if (!failedReason.isEmpty()) {
        // Files are missing on the drive or not durable: no package points
        // at them, and the user learns why the copy failed.
        emit customMessage(MSG_ERROR, QString::fromLatin1(kMsgFileCopyFailed).arg(failedReason));
        QDir(stampedRoot).removeRecursively();
        return;
    }
    if (pending.jobId != iID)
        return;
    LOG_DEBUG("%s", kWorkerGraceful);
    if (!writeDrivePackage(pending.root, pending.bytes,
                           QByteArray(), 0, pending.guid, true))
        QDir(stampedRoot).removeRecursively();
}

// ---------------------------------------------------------------- paste from the medium

bool VirtualClipboardFile::pullData(QClipboard* clipboard)
{
    LOG_DEBUG("%s", kPulling);
    QString root;
    if (usbHandler && usbPresent) {
        QStringList paths;
        if (usbHandler->getDevicePaths(&paths) && !paths.isEmpty())
            root = paths.first();
        else
            LOG_ERROR("%s", kPullNoPaths);
    }
    QJsonObject package;
    if (!(root.isEmpty() ? readSerialPackage(&package) : readDrivePackage(root, &package)))
        return false;
    auto mime = std::make_unique<QMimeData>();
    if (!unpackPackage(package, root, mime.get())) {
        LOG_WARNING("%s", kNothingToPaste);
        return false;
    }
    if (!clipboard)
        return false;
    clipboard->setMimeData(mime.release(), QClipboard::Clipboard);
    return true;
}

// Reads the drive's package when it is new; its GUID is recorded as taken
// once it has been read whole, also when nothing of it can be pasted.
bool VirtualClipboardFile::readDrivePackage(const QString& root, QJsonObject* package)
{
    const QString metaPath = root + metaFileName;
    QByteArray bytes;
    switch (DriveStore::readMeta(metaPath, &bytes)) {
    case DriveStore::READ_OK:
        break;
    case DriveStore::READ_TOO_LARGE:
        LOG_WARNING(kMetaTooLarge, qPrintable(metaPath), static_cast<long long>(DriveStore::kMaxMetaFileSize));
        return false;
    default:
        LOG_ERROR(kCannotOpenMeta, qPrintable(metaPath));
        return false;
    }
    QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (doc.isNull()) // read as UTF-8 text: invalid sequences become replacement characters
        doc = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8());
    bytes.clear();
    if (!doc.isObject()) {
        LOG_ERROR(kCannotParseFile, qPrintable(metaPath));
        return false;
    }
    *package = doc.object();
    const QString guid = package->value(KEY_GUID).toString();
    if (guid == readPref(prefs().lastUsbDataGuid)) {
        LOG_WARNING("%s", kSameGuid);
        return false;
    }
    writePref(prefs().lastUsbDataGuid, guid);
    return checkBounds(*package);
}

bool VirtualClipboardFile::readSerialPackage(QJsonObject* package)
{
    const QByteArray received = comHandler ? comHandler->receivedData() : QByteArray();
    if (received.isEmpty()) {
        LOG_ERROR("%s", kComEmpty);
        return false;
    }
    const int end = received.indexOf('\0');
    const QString text = QString::fromUtf8(end < 0 ? received : received.left(end));
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) {
        LOG_ERROR("%s", kCannotParse);
        return false;
    }
    *package = doc.object();
    return checkBounds(*package);
}

bool VirtualClipboardFile::checkBounds(const QJsonObject& package)
{
    const QString problem = PackageCheck::problem(package);
    if (problem.isEmpty())
        return true;
    LOG_WARNING(kPackageRefused, qPrintable(problem));
    return false;
}

// Fills `mime` with what the package carries: only formats with data, never
// the general marker's name. False when nothing is left to paste.
bool VirtualClipboardFile::unpackPackage(const QJsonObject& package, const QString& root, QMimeData* mime)
{
    const QJsonArray formats = formatsOf(package);
    const QJsonArray data = dataOf(package);
    bool any = false;
    for (int i = 0; i < formats.size(); ++i) {
        const QString f = formats.at(i).toString();
        if (f == IMAGE_FORMAT) {
            LOG_DEBUG("%s", kPullingImage);
            return unpackCheckedImage(package, i, mime);
        }
        if (f == URL_FORMAT)
            return unpackUrls(package, mime, root);
        if (f == MULTIPLE_FORMAT || f.isEmpty())
            continue;
        if (isFileListFormat(f)) {
            LOG_WARNING(kFileListFormat, qPrintable(f));
            continue;
        }
        const QByteArray bytes = QByteArray::fromBase64(data.at(i).toString().toLatin1());
        if (bytes.isEmpty())
            continue;
        mime->setData(f, bytes);
        any = true;
    }
    if (any)
        mime->setData(OWN_MARKER_FORMAT, QByteArray());
    return any;
}

bool VirtualClipboardFile::unpackCheckedImage(const QJsonObject& package, int index, QMimeData* mime)
{
    const QByteArray encoded = dataBytes(package, index);
    if (encoded.isEmpty())
        return false;
    const QString problem = PackageCheck::imageProblem(encoded);
    if (!problem.isEmpty()) {
        LOG_WARNING(kPackageRefused, qPrintable(problem));
        return false;
    }
    QImage image;
    if (!image.loadFromData(encoded, IMAGE_ENCODING) || image.isNull())
        return false;
    mime->setImageData(image);
    mime->setData(OWN_MARKER_FORMAT, QByteArray());
    return true;
}

bool VirtualClipboardFile::unpackUrls(const QJsonObject& package, QMimeData* mime, const QString& root)
{
    LOG_DEBUG("%s", kPullingUrls);
    if (root.isEmpty()) {
        LOG_WARNING("%s", kUrlsWithoutDrive);
        return false;
    }
    // Every pasted URL must name an entry of the storage folder of the drive
    // it arrived on, and that folder must be a real folder of the drive: the
    // package and the drive are outside input.
    const QString rootSlashed = QString(root).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString storage = QDir::cleanPath(rootSlashed + STORAGE_FOLDER_NAME);
    const QString realStorage = PasteSafety::realStorageFolder(root, STORAGE_FOLDER_NAME);
    if (realStorage.isEmpty())
        LOG_WARNING(kStorageNotReal, qPrintable(storage));
    const QString placeholderPrefix = QLatin1Char('/') + DRIVE_PLACEHOLDER;
    const auto allowed = [this](const QString& path) { return isAllowedForPaste(path); };

    QList<QUrl> kept;
    const QList<QUrl> stored = storedUrls(package);
    for (const QUrl& url : stored) {
        const QString readPath = url.path(QUrl::FullyDecoded);
        LOG_DEBUG(kFoundUrl, qPrintable(readPath));
        const QUrl local = fromVirtualUrl(url, root);
        const QString translated = local.toLocalFile();
        LOG_DEBUG(kTranslatedPath, qPrintable(translated));

        const bool dotDot = readPath.split(QLatin1Char('/')).contains(QStringLiteral("..")) ||
                            readPath.split(QLatin1Char('\\')).contains(QStringLiteral(".."));
        const bool lexicallyInside = url.scheme() == QLatin1String("file") && readPath.startsWith(placeholderPrefix) &&
                                     readPath.count(DRIVE_PLACEHOLDER) == 1 && !dotDot &&
                                     isInside(QDir::cleanPath(translated), storage);
        if (!lexicallyInside || realStorage.isEmpty()) {
            LOG_WARNING(kOutsideStorage, qPrintable(url.toString()));
            continue;
        }
        const PasteSafety::Verdict verdict = PasteSafety::check(translated, realStorage, allowed);
        for (const QString& blocked : verdict.blocked)
            LOG_WARNING(kNotAllowedPaste, qPrintable(blocked));
        if (!verdict.allowed) {
            if (verdict.blocked.isEmpty())
                LOG_WARNING(kOutsideStorage, qPrintable(url.toString()));
            LOG_WARNING(kPasteRefusedWhy, qPrintable(translated), qPrintable(verdict.reason));
            continue;
        }
        kept.append(local);
    }
    if (kept.isEmpty()) {
        LOG_WARNING("%s", kPastedListEmpty);
        return false;
    }
    mime->setData(OWN_MARKER_FORMAT, QByteArray());
    mime->setUrls(kept);
    return true;
}
