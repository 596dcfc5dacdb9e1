#include "engine/virtualclipboardfile.h"
#include "engine/clipboardpackage.h"
#include "engine/copy/copyjobrunner.h"
#include "engine/copy/drivewriter.h"
#include "engine/copy/serialsender.h"
#include "engine/copy/transferprogress.h"
#include "engine/drivestore.h"
#include "engine/mediamonitor.h"
#include "engine/paste/packagecheck.h"
#include "engine/paste/packageunpacker.h"
#include "engine/paste/pasterunner.h"
#include "engine/record/transferlog.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "frame/plaintext.h"
#include "platform/usbbus.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QMimeData>
#include <QTimer>

using namespace ClipboardPackage;

namespace {
// How long the engine's end waits for its workers, all together.
const int kEndWaitMs = 3000;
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
const char kMsgRemoving[] = "The USB device is being removed safely; the clipboard is not copied to it";
const char kRemoving[] = "Vudived Ezarovaza File : the USB device is being removed safely, NOT copied";
const char kMsgImageTooLarge[] = "The image is %1 x %2 pixels and cannot be copied (at most %3 pixels, %4 on a side)";
const char kPushingToCom[] = "Vudived Ezarovaza File : Pushing data to COM device..";
const char kMsgNoRoom[] =
    "Data can be written ONLY to USB device due to size limit. Data size : %1 bytes, Storage size : %2 bytes";
const char kLogPrefix[] = "Vudived Ezarovaza File : ";
const char kRefusalNotTold[] =
    "Vudived Ezarovaza File : the direction policy last read does not allow sending; the refusal is not shown";
const char kReasonSizeLimit[] = "size limit: %1 bytes, the limit is %2";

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
    // The policy as last read off this thread: it keeps a machine that may
    // not send free of messages about media for copies it would not make.
    connect(m_writer, &DriveWriter::policyRead, this, [this](bool maySend) { m_sendAllowed = maySend; });
    m_writer->readPolicy();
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
    m_serialSender = new SerialSender(m_media->serialPort(), m_log, this);
    connect(m_serialSender, &SerialSender::customMessage, this, &VirtualClipboardFile::customMessage);
    connect(m_serialSender, &SerialSender::written, this, [this] { emit mediaStatus(MEDIA_COM_WRITTEN); });
    connect(m_writer, &DriveWriter::copyEnded, this, &VirtualClipboardFile::copyEnded);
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

// The end has one deadline: every worker is told to stop first, then each
// is waited for until the same deadline (the copy's own wait is shorter);
// one still busy then ends by itself.
VirtualClipboardFile::~VirtualClipboardFile()
{
    const QDeadlineTimer deadline(kEndWaitMs);
    if (m_paste)
        m_paste->requestStop();
    m_media->serialPort()->beginShutdown(deadline);
    // Every job thread ends before the media go.
    delete m_writer;
    m_writer = nullptr;
    if (m_paste)
        m_paste->stop(deadline);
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

int VirtualClipboardFile::latestCopyId() const
{
    return m_writer->latestCopyId();
}

WinUSBHandler* VirtualClipboardFile::usbWatcher() const
{
    return m_media->usbWatcher();
}

bool VirtualClipboardFile::canSafelyRemoveDrive() const
{
    return m_media->isUsbPresent() && !m_writer->isBusy() && !m_media->isRemovingDrive();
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
    // The job runner lives on the copy thread; this returns once it has
    // handled the end.
    CopyJobRunner* jobs = m_writer->jobs();
    QMetaObject::invokeMethod(
        jobs, [=] { jobs->onWorkerFinished(iID, bAborted, stampedRoot); }, Qt::BlockingQueuedConnection);
}

void VirtualClipboardFile::noMediaForCopy()
{
    LOG_ERROR("%s", kNoMedia);
    if (readPref(prefs().showMsgNoMedia))
        tellRefusal(QString::fromLatin1(kMsgNoMedia));
}

// The workers read the direction policy when a copy starts; a refusal made
// here, before that, is told only while the policy last read allows sending
// (a machine that may not send said nothing of media before either).
void VirtualClipboardFile::tellRefusal(const QString& text)
{
    // No worker reads the policy for this copy: read it for the next one.
    m_writer->readPolicy();
    if (m_sendAllowed)
        emit customMessage(MSG_WARNING, text);
    else
        LOG_INFO("%s", kRefusalNotTold);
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

// A new copy replaces a running file copy (its package is never written),
// but only once a new package will really be written: an empty clipboard,
// the own marker, a refusal or the same selection offered again leave it.
// The direction policy is read where the copy is made (the copy thread, the
// serial port's worker), not here: it may be a file or a registry value.
bool VirtualClipboardFile::pushData(QClipboard* clipboard)
{
    LOG_DEBUG("%s", kPushingGeneral);
    LOG_DEBUG("%s", kPushCalled);

    const QMimeData* mime = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    const QStringList formats = copyableFormats(mime);
    if (formats.isEmpty())
        return false;
    QString root;
    if (!pickMedium(&root))
        return false;
    const bool useDrive = !root.isEmpty();

    QJsonObject package;
    if (mime->hasImage()) {
        if (!useDrive) {
            tellRefusal(QString::fromLatin1(kMsgImageToCom));
            LOG_ERROR("%s", kImageToCom);
            return false;
        }
        if (!imageFits(mime))
            return false;
        m_writer->pushImage(formats, mime, root);
        return true;
    }
    bool singleLink = false;
    if (mime->hasUrls()) {
        const QList<QUrl> list = mime->urls();
        singleLink = list.size() == 1 && list.first().scheme().toLower() != QLatin1String("file");
        if (singleLink) {
            // A single link travels as text.
        } else if (!useDrive) {
            tellRefusal(QString::fromLatin1(kMsgFilesOnlyUsb));
            LOG_ERROR("%s", kFilesOnlyUsb);
            return false;
        } else if (m_writer->isCopying(list)) {
            LOG_INFO("%s", kSameSelection);
            return false;
        } else {
            m_writer->pushUrls(formats, mime, root, m_filters);
            return true;
        }
    }
    // The package is made on the copy thread; a single link sent as text
    // reports no written state.
    if (useDrive) {
        m_writer->pushFormats(formats, mime, root, singleLink, !singleLink);
        return true;
    }
    if (singleLink)
        packPlainText(package, formats, mime);
    else
        packFormats(package, formats, mime);
    const QString guid = newGuid();
    QByteArray bytes = stamp(package, guid);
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
    tellRefusal(text);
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
            tellRefusal(QString::fromLatin1(kMsgRemoving));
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
        // A machine that may not send keeps its drive copy: the serial
        // worker refuses this package. The policy is read for the next copy
        // (the serial worker's gate reads it for this one).
        m_writer->readPolicy();
        if (m_sendAllowed)
            m_writer->jobs()->stopCurrent();
        TransferEntry sent = TransferLog::describe(package);
        sent.medium = TransferEntry::SERIAL;
        // Written by the serial worker; the written state, or what went
        // wrong, follows when it is done.
        return m_serialSender->send(*bytes, sent);
    }
    TransferEntry refused = TransferLog::describe(package);
    refused.medium = TransferEntry::SERIAL;
    m_log->refused(refused, QString::fromLatin1(kReasonSizeLimit).arg(bytes->size()).arg(limit));
    const QString text = QString::fromLatin1(kMsgNoRoom).arg(bytes->size()).arg(limit);
    LOG_WARNING("%s%s", kLogPrefix, qPrintable(text));
    if (readPref(prefs().showMsgNoRoom))
        tellRefusal(text);
    return false;
}
