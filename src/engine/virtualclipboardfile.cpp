#include "engine/virtualclipboardfile.h"
#include "engine/clipboardpackage.h"
#include "engine/copyjobrunner.h"
#include "engine/drivestore.h"
#include "engine/drivewriter.h"
#include "engine/mediamonitor.h"
#include "engine/packagecheck.h"
#include "engine/packageunpacker.h"
#include "engine/transferlog.h"
#include "engine/transferpolicy.h"
#include "engine/transferprogress.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "frame/plaintext.h"
#include "platform/usbbus.h"

#include <QClipboard>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QMimeData>
#include <QTimer>

using namespace ClipboardPackage;

namespace {
const char kPushingGeneral[] = "Vudived Ezarovaza File : pushing general data";
const char kPushCalled[] = "Vudived Ezarovaza File : push data called";
const char kMimeNull[] = "Vudived Ezarovaza File : MIME data is NULL";
const char kClipboardEmpty[] = "Vudived Ezarovaza File : clipboard holds no data, nothing to copy";
const char kOwnFormat[] = "Vudived Ezarovaza File : MIME data contains our OWN format, ignoring...";
const char kNoMedia[] = "Vudived Ezarovaza File : There is no ANY media to dump clipboard; USB - not present, COM - "
                        "not present; returning...";
const char kMsgNoMedia[] = "There is no available media for copying data";
const char kPushingToUsb[] = "Vudived Ezarovaza File : USB presents, pusing to USB device...";
const char kPushNoPaths[] =
    "Vudived Ezarovaza File :cannot retrieve drive paths- push to USB failed, will try COM media...";
const char kMsgImageToCom[] = "Image data cannot be copied to COM device";
const char kImageToCom[] = "Vudived Ezarovaza File : Image data can not be pushed to COM device, failed.";
const char kMsgFilesOnlyUsb[] = "Files can be copied only through USB device";
const char kFilesOnlyUsb[] = "Vudived Ezarovaza File : FILES can be pushed ONLY to USB; failed.";
const char kSameSelection[] =
    "Vudived Ezarovaza File : the same files are offered again while they are copied; the copy goes on";
const char kNotSent[] = "Vudived Ezarovaza File : the package was NOT sent to the COM device : %s";
const char kMsgNotSent[] = "Clipboard data was not sent to the COM device: %1";
const char kReasonNotSent[] = "not sent: %1";
const char kMsgRemoving[] = "The USB device is being removed safely; the clipboard is not copied to it";
const char kRemoving[] = "Vudived Ezarovaza File : the USB device is being removed safely, NOT copied";
const char kMsgImageTooLarge[] = "The image is %1 x %2 pixels and cannot be copied (at most %3 pixels, %4 on a side)";
const char kPushingToCom[] = "Vudived Ezarovaza File : Pushing data to COM device..";
const char kMsgNoRoom[] =
    "Data can be written ONLY to USB device due to size limit. Data size : %1 bytes, Storage size : %2 bytes";
const char kLogPrefix[] = "Vudived Ezarovaza File : ";
const char kPulling[] = "Vudived Ezarovaza File : pulling general data";
const char kPullNoPaths[] =
    "Vudived Ezarovaza File : cannot retrieve drive paths, USB device unreacheable, trying COM...";
const char kCannotOpenMeta[] = "Vudived Ezarovaza File :cannot open META data file : %s";
const char kCannotParseFile[] = "Vudived Ezarovaza File :cannot PARSE JSON data; file : %s";
const char kSameGuid[] = "Vudived Ezarovaza File : USB data contains the same GUID. Ignoring reading...";
const char kBadGuid[] = "Vudived Ezarovaza File : the package's GUID is not in the registry form, NOT pasted : %s";
const int kMaxGuidShown = 64;
const char kComEmpty[] = "Vudived Ezarovaza File : cannot read data from COMM..., exiting...";
const char kCannotParse[] = "Vudived Ezarovaza File :cannot PARSE JSON data";
const char kMetaTooLarge[] = "Vudived Ezarovaza File : META data file %s is larger than %lld bytes, NOT pasted";
const char kNothingToPaste[] =
    "Vudived Ezarovaza File : the package carries no content, the clipboard is left as it is";
const char kSendNotAllowed[] = "Vudived Ezarovaza File : %s; the clipboard is NOT copied to any medium";
const char kReasonSizeLimit[] = "size limit: %1 bytes, the limit is %2";
const char kReasonMetaTooLarge[] = "size limit: the meta file is larger than %1 bytes";

// The formats of the clipboard worth copying; empty (and logged why) when
// there is nothing to copy.
QStringList copyableFormats(const QMimeData* mime)
{
    if (!mime) {
        LOG_ERROR("%s", kMimeNull);
        return QStringList();
    }
    const QStringList allFormats = mime->formats();
    if (hasOwnMarker(allFormats)) {
        LOG_WARNING("%s", kOwnFormat);
        return QStringList();
    }
    // On X11 the clipboard empties when the program that owned it exits. An
    // empty clipboard is nothing to copy: sending it would overwrite the
    // package still waiting on the medium and wipe the other computer's
    // clipboard.
    const QStringList formats = contentFormats(allFormats);
    if (formats.isEmpty())
        LOG_WARNING("%s", kClipboardEmpty);
    return formats;
}

} // namespace

VirtualClipboardFile::VirtualClipboardFile(QObject* parent) : VirtualClipboardFile(UsbBus::create(), parent) {}

VirtualClipboardFile::VirtualClipboardFile(std::unique_ptr<UsbBus> bus, QObject* parent)
    : QObject(parent), m_media(new MediaMonitor(std::move(bus), this)), m_writer(new DriveWriter(this)),
      m_log(new TransferLog(TransferRecord::defaultPath(), this))
{
    m_writer->setLog(m_log);
    connect(m_log, &TransferLog::customMessage, this, &VirtualClipboardFile::customMessage);
    qRegisterMetaType<VirtualClipboardFile::MEDIA_STATUS>("VirtualClipboardFile::MEDIA_STATUS");
    connect(m_media, &MediaMonitor::statusChanged, this,
            [this](int status) { emit mediaStatus(static_cast<MEDIA_STATUS>(status)); });
    connect(m_media, &MediaMonitor::packageArrived, this, &VirtualClipboardFile::packageArrived);
    connect(m_media, &MediaMonitor::customMessage, this, &VirtualClipboardFile::customMessage);
    connect(m_media, &MediaMonitor::autorunNotPatched, this, &VirtualClipboardFile::autorunNotPatched);
    connect(m_media, &MediaMonitor::driveLeft, m_writer->jobs(), &CopyJobRunner::onDriveLeft);
    connect(m_writer, &DriveWriter::customMessage, this, &VirtualClipboardFile::customMessage);
    connect(m_writer, &DriveWriter::startDriveWrite, this, &VirtualClipboardFile::startDriveWrite);
    connect(m_writer, &DriveWriter::written, this, [this] { emit mediaStatus(MEDIA_USB_WRITTEN); });
    connectProgress();
    QTimer::singleShot(1000, this, &VirtualClipboardFile::init);
}

void VirtualClipboardFile::connectProgress()
{
    m_progress = new TransferProgress(this);
    connect(m_progress, &TransferProgress::changed, this, &VirtualClipboardFile::progressChanged);
    CopyJobRunner* jobs = m_writer->jobs();
    connect(jobs, &CopyJobRunner::jobStarted, m_progress, [this] { m_progress->begin(TransferProgress::Kind::Drive); });
    connect(jobs, &CopyJobRunner::jobProgress, m_progress, &TransferProgress::update);
    connect(jobs, &CopyJobRunner::jobEnded, m_progress, &TransferProgress::end);
    COMHandler* serial = m_media->serialPort();
    connect(serial, &COMHandler::transferProgress, m_progress, [this](bool writing, int done, int total) {
        if (done == 0)
            m_progress->begin(writing ? TransferProgress::Kind::SerialWrite : TransferProgress::Kind::SerialRead);
        m_progress->update(done, total);
    });
    connect(serial, &COMHandler::transferEnded, m_progress, &TransferProgress::end);
}

VirtualClipboardFile::~VirtualClipboardFile()
{
    // Every job thread ends before the media go.
    delete m_writer;
    m_writer = nullptr;
    delete m_media;
    m_media = nullptr;
}

bool VirtualClipboardFile::isUsbPresent() const
{
    return m_media->isUsbPresent();
}

bool VirtualClipboardFile::isComPresent() const
{
    return m_media->isComPresent();
}

int VirtualClipboardFile::currentStatus() const
{
    return m_media->currentStatus();
}

int VirtualClipboardFile::currentCopyJobId() const
{
    return m_writer->jobs()->currentJobId();
}

WinUSBHandler* VirtualClipboardFile::usbWatcher() const
{
    return m_media->usbWatcher();
}

bool VirtualClipboardFile::canSafelyRemoveDrive() const
{
    return m_media->isUsbPresent() && !m_writer->jobs()->isRunning() && !m_media->isRemovingDrive();
}

bool VirtualClipboardFile::safelyRemoveDrive()
{
    return canSafelyRemoveDrive() && m_media->safelyRemoveDrive();
}

bool VirtualClipboardFile::isAllowedForCopy(QString path)
{
    return m_filters.isAllowedForCopy(std::move(path));
}

bool VirtualClipboardFile::isAllowedForPaste(const QString& path)
{
    return m_filters.isAllowedForPaste(path);
}

void VirtualClipboardFile::loadFilterSets()
{
    m_filters.loadFilterSets();
}

void VirtualClipboardFile::init()
{
    m_log->checkAtStart();
    loadFilterSets();
    m_media->start();
}

void VirtualClipboardFile::cleanup()
{
    m_media->stop();
}

void VirtualClipboardFile::restartMedia()
{
    loadFilterSets();
    m_media->restart();
}

void VirtualClipboardFile::onUSBStateChange(WinUSBHandler::DEVICE_EVENT_TYPE evType, const QStringList& devPaths)
{
    m_media->onUSBStateChange(evType, devPaths);
}

void VirtualClipboardFile::onCOMStateChange(COM_STATE_TYPE evType)
{
    m_media->onCOMStateChange(evType);
}

void VirtualClipboardFile::onWorkerFinished(int iID, bool bAborted, QString stampedRoot)
{
    m_writer->jobs()->onWorkerFinished(iID, bAborted, stampedRoot);
}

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
    // stops and its package is never written. It stops only once a new
    // package will really be written: an empty clipboard, the own marker, a
    // refusal or the same selection offered again leave it running.
    LOG_DEBUG("%s", kPushCalled);

    const QMimeData* mime = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    const QStringList formats = copyableFormats(mime);
    if (formats.isEmpty())
        return false;
    const TransferPolicy policy = m_log->currentPolicy();
    if (!policy.maySend()) {
        LOG_INFO(kSendNotAllowed, qPrintable(policy.describe()));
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
        if (!imageFits(mime))
            return false;
        m_writer->jobs()->stopCurrent();
        return m_writer->pushImage(formats, mime, root);
    }
    if (mime->hasUrls()) {
        const QList<QUrl> list = mime->urls();
        if (list.size() == 1 && list.first().scheme().toLower() != QLatin1String("file")) {
            packPlainText(package, formats, mime);
        } else if (!useDrive) {
            emit customMessage(MSG_WARNING, QString::fromLatin1(kMsgFilesOnlyUsb));
            LOG_ERROR("%s", kFilesOnlyUsb);
            return false;
        } else if (m_writer->isCopying(list)) {
            LOG_INFO("%s", kSameSelection);
            return false;
        } else {
            return m_writer->pushUrls(formats, mime, root, m_filters);
        }
    } else {
        packFormats(package, formats, mime);
    }

    const QString guid = newGuid();
    QByteArray bytes = stamp(package, guid);
    // A single link sent as text reports no written state.
    if (useDrive) {
        m_writer->jobs()->stopCurrent();
        return m_writer->writePackage(root, bytes, QByteArray(), 0, guid, !mime->hasUrls(),
                                      TransferLog::describe(package));
    }
    return pushToSerial(package, mime, &bytes);
}

// The receiver refuses an image over its pixel bounds: it is refused here,
// told from its size before anything is encoded or written.
bool VirtualClipboardFile::imageFits(const QMimeData* mime)
{
    const QSize size = qvariant_cast<QImage>(mime->imageData()).size();
    if (size.width() <= PackageCheck::kMaxImageSide && size.height() <= PackageCheck::kMaxImageSide &&
        qint64(size.width()) * size.height() <= PackageCheck::kMaxImagePixels)
        return true;
    const QString text = QString::fromLatin1(kMsgImageTooLarge)
                             .arg(size.width())
                             .arg(size.height())
                             .arg(PackageCheck::kMaxImagePixels)
                             .arg(PackageCheck::kMaxImageSide);
    LOG_WARNING("%s%s", kLogPrefix, qPrintable(text));
    emit customMessage(MSG_WARNING, text);
    return false;
}

// The drive is written only with a root path in hand: a drive that the
// watcher does not report as attached is passed over for the serial port.
// True with `root` set for the drive, or empty for the serial port.
bool VirtualClipboardFile::pickMedium(QString* root)
{
    root->clear();
    if (!m_media->isUsbPresent() && !m_media->isComPresent()) {
        noMediaForCopy();
        return false;
    }
    if (m_media->isUsbPresent() && m_media->isUsbAttached()) {
        if (m_media->isRemovingDrive()) {
            LOG_WARNING("%s", kRemoving);
            emit customMessage(MSG_WARNING, QString::fromLatin1(kMsgRemoving));
            return false;
        }
        LOG_DEBUG("%s", kPushingToUsb);
        *root = m_media->driveRoot();
        if (!root->isEmpty())
            return true;
        LOG_ERROR("%s", kPushNoPaths);
        m_media->markUsbAbsent();
    }
    if (!m_media->isComPresent()) {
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
        m_writer->jobs()->stopCurrent();
        TransferEntry sent = TransferLog::describe(package);
        sent.medium = TransferEntry::SERIAL;
        QString why;
        if (!m_media->serialPort()->writePackage(*bytes, &why)) {
            // Told and recorded: the other computer will not see it.
            LOG_ERROR(kNotSent, qPrintable(why));
            m_log->refused(sent, QString::fromLatin1(kReasonNotSent).arg(why));
            emit customMessage(MSG_ERROR, QString::fromLatin1(kMsgNotSent).arg(why));
            return false;
        }
        m_log->record(sent);
        emit mediaStatus(MEDIA_COM_WRITTEN);
        return true;
    }
    TransferEntry refused = TransferLog::describe(package);
    refused.medium = TransferEntry::SERIAL;
    m_log->refused(refused, QString::fromLatin1(kReasonSizeLimit).arg(bytes->size()).arg(limit));
    const QString text = QString::fromLatin1(kMsgNoRoom).arg(bytes->size()).arg(limit);
    LOG_WARNING("%s%s", kLogPrefix, qPrintable(text));
    if (readPref(prefs().showMsgNoRoom))
        emit customMessage(MSG_WARNING, text);
    return false;
}

bool VirtualClipboardFile::pullData(QClipboard* clipboard)
{
    LOG_DEBUG("%s", kPulling);
    QString root;
    if (m_media->isUsbPresent()) {
        root = m_media->driveRoot();
        if (root.isEmpty())
            LOG_ERROR("%s", kPullNoPaths);
    }
    QJsonObject package;
    if (!(root.isEmpty() ? readSerialPackage(&package) : readDrivePackage(root, &package)))
        return false;
    // The GUID goes into the settings and the transfer record: a package
    // whose GUID is not in the registry form is refused before it does.
    const QJsonValue guid = package.value(KEY_GUID);
    if (!isGuid(guid.toString())) {
        const QString shown = guid.isString() ? guid.toString().left(kMaxGuidShown) : QString();
        LOG_WARNING(kBadGuid, qPrintable(PlainText::visible(shown)));
        return false;
    }
    TransferEntry entry = TransferLog::describe(package);
    entry.medium = root.isEmpty() ? TransferEntry::SERIAL : TransferEntry::DRIVE;
    if (!mayUnpack(package, entry, root))
        return false;
    auto mime = std::make_unique<QMimeData>();
    PackageUnpacker::PasteReport report;
    const bool any = PackageUnpacker::unpack(package, root, m_filters, mime.get(), &report);
    m_log->pasted(entry, report, any && clipboard);
    const QString warning = PackageUnpacker::warningText(report);
    if (!warning.isEmpty())
        emit customMessage(MSG_WARNING, warning);
    if (!any) {
        LOG_WARNING("%s", kNothingToPaste);
        return false;
    }
    if (!clipboard)
        return false;
    clipboard->setMimeData(mime.release(), QClipboard::Clipboard);
    return true;
}

bool VirtualClipboardFile::mayUnpack(const QJsonObject& package, const TransferEntry& entry, const QString& root)
{
    if (!m_log->currentPolicy().mayReceive()) {
        m_log->refusedByPolicy(entry);
        return false;
    }
    // Taken: the same package on the drive is not read again.
    if (!root.isEmpty())
        writePref(prefs().lastUsbDataGuid, entry.guid);
    QString problem;
    if (PackageUnpacker::withinBounds(package, &problem))
        return true;
    m_log->refused(entry, problem);
    return false;
}

// Reads the drive's package when it is new. Its GUID is recorded as taken
// by mayUnpack once the direction policy lets it in, also when nothing of
// it can be pasted.
bool VirtualClipboardFile::readDrivePackage(const QString& root, QJsonObject* package)
{
    const QString metaPath = root + META_FILE_NAME;
    QByteArray bytes;
    switch (DriveStore::readMeta(metaPath, &bytes)) {
    case DriveStore::READ_OK: break;
    case DriveStore::READ_TOO_LARGE: {
        LOG_WARNING(kMetaTooLarge, qPrintable(metaPath), static_cast<long long>(DriveStore::kMaxMetaFileSize));
        TransferEntry refused;
        refused.size = QFileInfo(metaPath).size();
        m_log->refused(refused, QString::fromLatin1(kReasonMetaTooLarge).arg(DriveStore::kMaxMetaFileSize));
        return false;
    }
    default: LOG_ERROR(kCannotOpenMeta, qPrintable(metaPath)); return false;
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
    return true;
}

bool VirtualClipboardFile::readSerialPackage(QJsonObject* package)
{
    const QByteArray received = m_media->serialPort()->receivedData();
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
    return true;
}
