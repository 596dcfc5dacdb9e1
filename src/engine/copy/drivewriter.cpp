#include "engine/copy/drivewriter.h"
#include "engine/clipboardpackage.h"
#include "engine/copy/copyjobrunner.h"
#include "engine/copy/copyplan.h"
#include "engine/drivestore.h"
#include "engine/fileallowance.h"
#include "engine/paste/filehashes.h"
#include "engine/record/transferlog.h"
#include "engine/transferpolicy.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "frame/plaintext.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

using namespace ClipboardPackage;

namespace {
using VCF = VirtualClipboardFile;

const char kImagePushed[] = "--> IMAGE data has been pushed to USB device";
const char kFilesFailed[] = "--> Pushing files to USB device FAILED";
const char kMsgFileCopyFailed[] = "File copy operation failed; %1";
const char kCannotWriteMeta[] = "Vudived Ezarovaza File : cannot write META data file : %s";
const char kMsgCannotWriteMeta[] = "Cannot write META data to USB device";
const char kWriteReason[] = "Vudived Ezarovaza File : the drive reports : %s";
const char kUnfitForDrive[] = "Vudived Ezarovaza File : the drive cannot hold %s";
const char kMsgUnfitForDrive[] = "Nothing was copied: the USB drive cannot hold %1";
const char kLeftOut[] = "Vudived Ezarovaza File : %s is a link, a special file or over the size limit, NOT copied";
const char kMsgLeftOut[] = "Not copied (links, special files or files over the size limit): %1";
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
const char kSendNotAllowed[] = "Vudived Ezarovaza File : %s; the package is NOT written to the USB device";
const char kCopyStopped[] = "Vudived Ezarovaza File : %s; the copy to the USB device is stopped";
const char kMsgCopyStopped[] =
    "The copy to the drive was stopped: the transfer direction policy no longer allows sending";
const char kReasonPolicy[] = "direction policy";
// How often the policy is looked at while a copy runs.
const int kPolicyWatchMs = 200;
const char kRecordLeftOut[] = "left out (links, special files or over the size limit): %1";
const char kRecordRefusedTops[] = "copy filter: %1";

const QChar kSep = QDir::separator();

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

} // namespace

DriveWriter::DriveWriter(QObject* parent) : QObject(parent), m_runner(new CopyJobRunner(this))
{
    connect(m_runner, &CopyJobRunner::jobStarted, this, &DriveWriter::startDriveWrite);
    connect(m_runner, &CopyJobRunner::jobWhole, this, &DriveWriter::onJobWhole);
    connect(m_runner, &CopyJobRunner::jobFailed, this, &DriveWriter::onJobFailed);
    // A policy that forbids sending while a copy runs stops it.
    m_policyWatch = new QTimer(this);
    m_policyWatch->setInterval(kPolicyWatchMs);
    connect(m_runner, &CopyJobRunner::jobStarted, m_policyWatch, QOverload<>::of(&QTimer::start));
    connect(m_runner, &CopyJobRunner::jobEnded, m_policyWatch, &QTimer::stop);
    connect(m_policyWatch, &QTimer::timeout, this, &DriveWriter::onPolicyWatch);
}

TransferPolicy DriveWriter::policy() const
{
    return m_log ? m_log->currentPolicy() : TransferPolicy::current();
}

void DriveWriter::onPolicyWatch()
{
    if (!m_runner->isRunning()) {
        m_policyWatch->stop();
        return;
    }
    const TransferPolicy now = policy();
    if (now.maySend())
        return;
    m_policyWatch->stop();
    m_runner->stopCurrent();
    LOG_WARNING(kCopyStopped, qPrintable(now.describe()));
    if (m_log)
        m_log->refused(m_pendingEntry, QString::fromLatin1(kReasonPolicy));
    emit customMessage(VCF::MSG_WARNING, QString::fromLatin1(kMsgCopyStopped));
}

bool DriveWriter::isCopying(const QList<QUrl>& urls) const
{
    return m_runner->isRunning() && urls == m_selection;
}

DriveWriter::~DriveWriter()
{
    m_runner->stopAll();
}

// The copy is whole and durable: the package gets the SHA-256 of every
// copied file and is written.
void DriveWriter::onJobWhole(const QString& root, const QByteArray& package, const QString& guid,
                             const QString& stampedRoot, const QList<TransferFile>& files)
{
    const QJsonObject object = QJsonDocument::fromJson(package).object();
    QStringList stored;
    for (const QJsonValue v : dataOf(object).at(0).toArray())
        stored.append(v.toString());
    const QByteArray bytes = FileHashes::withMember(package, FileHashes::member(stored, files));

    // The record names the files relative to the storage folder.
    const QString stamp = QFileInfo(QDir::cleanPath(stampedRoot)).fileName();
    QList<TransferFile> recorded = files;
    for (TransferFile& f : recorded)
        f.path = stamp + QLatin1Char('/') + f.path;
    TransferEntry sent = TransferLog::describe(object);
    TransferLog::withFiles(&sent, recorded);
    sent.reason = m_leftOut;
    if (!writePackage(root, bytes, QByteArray(), 0, guid, true, sent))
        QDir(stampedRoot).removeRecursively();
}

void DriveWriter::onJobFailed(const QString& reason)
{
    LOG_ERROR("%s", kFilesFailed);
    emit customMessage(VCF::MSG_ERROR, QString::fromLatin1(kMsgFileCopyFailed).arg(PlainText::visible(reason)));
}

// Writes the package as the drive's meta file (with `splice` inserted at
// offset `at` when given), durable before anything is reported. A package
// that cannot be written leaves the drive's meta file as it was.
bool DriveWriter::writePackage(const QString& root, const QByteArray& bytes, const QByteArray& splice, int at,
                               const QString& guid, bool reportWritten, const TransferEntry& sent)
{
    const TransferPolicy now = policy();
    if (!now.maySend()) {
        LOG_WARNING(kSendNotAllowed, qPrintable(now.describe()));
        return false;
    }
    const QString metaPath = root + META_FILE_NAME;
    QString why;
    const bool ok = splice.isEmpty() ? DriveStore::writeMeta(metaPath, bytes, QByteArray(), QByteArray(), &why)
                                     : DriveStore::writeMeta(metaPath, bytes.left(at), splice, bytes.mid(at), &why);
    if (!ok) {
        LOG_ERROR(kCannotWriteMeta, qPrintable(metaPath));
        LOG_ERROR(kWriteReason, qPrintable(why));
        emit customMessage(VCF::MSG_ERROR, QString::fromLatin1(kMsgCannotWriteMeta));
        return false;
    }
    writePref(prefs().lastUsbDataGuid, guid);
    if (m_log)
        m_log->record(sent);
    if (reportWritten)
        emit written();
    return true;
}

// The image's Base64 text is kept out of the JSON objects and spliced into
// the serialised package when it is written: the same bytes as the JSON
// writer gives, without its copies of a large image.
bool DriveWriter::pushImage(const QStringList& formats, const QMimeData* mime, const QString& root)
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
        LOG_ERROR(kCannotWriteMeta, qPrintable(root + META_FILE_NAME));
        emit customMessage(VCF::MSG_ERROR, QString::fromLatin1(kMsgCannotWriteMeta));
        return false;
    }
    return writePackage(root, bytes, imageBase64, at, guid, true,
                        TransferLog::describe(package, TransferLog::decodedSize(imageBase64)));
}

// What the drive will hold of the selected files, with what is refused
// logged; false, with the user told which, when the drive cannot hold all.
bool DriveWriter::planCopy(const QList<QUrl>& urls, const QString& generalRootPath, const FileAllowance& filters,
                           CopyPlan::Plan* plan, QString* reason)
{
    QStringList sources;
    for (const QUrl& url : urls) {
        if (url.scheme() == QLatin1String("file"))
            sources.append(CopyPlan::cleanSource(url.toLocalFile()));
    }
    *plan = CopyPlan::build(
        sources, [&filters](const QString& path) { return filters.isAllowedForCopy(path); },
        QFileInfo(generalRootPath).canonicalFilePath());
    for (const QString& path : qAsConst(plan->refusedTops)) {
        LOG_WARNING(kNotAllowedCopy, qPrintable(path));
        *reason = QString::fromLatin1(kReasonNotAllowed).arg(path);
    }
    if (plan->unfit.isEmpty())
        return true;
    for (const QString& line : qAsConst(plan->unfit))
        LOG_ERROR(kUnfitForDrive, qPrintable(line));
    emit customMessage(
        VCF::MSG_ERROR,
        QString::fromLatin1(kMsgUnfitForDrive).arg(PlainText::cappedList(plan->unfit, 10, QStringLiteral("; "))));
    return false;
}

// The stored URLs: the copied files' places in the stamped folder, other
// links as they are.
QJsonArray DriveWriter::storedUrls(const QList<QUrl>& urls, const CopyPlan::Plan& plan, const QString& root,
                                   const QString& stampedRootPath)
{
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
    return stored;
}

// A copy of files: what the drive will hold is worked out first, and nothing
// is written when the drive cannot hold it. The drive then holds no package
// while its storage is replaced; the package is written by the copy job's
// end, once every file is whole and durable.
bool DriveWriter::pushUrls(const QStringList& formats, const QMimeData* mime, const QString& root,
                           const FileAllowance& filters)
{
    LOG_DEBUG(kPushingUrls, qPrintable(formats.join(QLatin1Char(','))));
    const QString generalRootPath = QStringLiteral("%1%2%3").arg(root, STORAGE_FOLDER_NAME, kSep);
    const QString stampedRootPath =
        QStringLiteral("%1%2%3%4%5").arg(root, STORAGE_FOLDER_NAME, kSep, makeTimeStamp(), kSep);
    LOG_DEBUG(kGeneralRoot, qPrintable(generalRootPath));
    LOG_DEBUG(kStampedRoot, qPrintable(stampedRootPath));
    LOG_DEBUG("%s", kTranslating);

    const QList<QUrl> urls = mime->urls();
    CopyPlan::Plan plan;
    QString reason;
    if (!planCopy(urls, generalRootPath, filters, &plan, &reason))
        return false;
    const QJsonArray stored = storedUrls(urls, plan, root, stampedRootPath);
    if (stored.isEmpty()) {
        LOG_WARNING("%s", kTranslatedEmpty);
        LOG_ERROR("%s", kFilesFailed);
        emit customMessage(VCF::MSG_ERROR, QString::fromLatin1(kMsgFileCopyFailed)
                                               .arg(reason.isEmpty() ? QString::fromLatin1(kReasonNoFiles) : reason));
        return false;
    }
    QJsonObject package{{KEY_FORMATS, QJsonArray{URL_FORMAT}}, {KEY_DATA, QJsonArray{stored}}};
    const QString guid = newGuid();
    const QByteArray bytes = stamp(package, guid);
    // A new package will be written: the copy under way stops.
    m_runner->stopCurrent();
    if (plan.tops.isEmpty()) {
        // Links without files: the package alone, no copy job.
        LOG_WARNING("%s", kOriginalEmpty);
        return writePackage(root, bytes, QByteArray(), 0, guid, false, TransferLog::describe(package));
    }
    LOG_DEBUG(kOriginalList, qPrintable(plan.tops.join(QLatin1Char(','))));
    if (!prepareStorage(root, generalRootPath, stampedRootPath))
        return false;
    for (const QString& path : qAsConst(plan.leftOut))
        LOG_WARNING(kLeftOut, qPrintable(path));
    if (!plan.leftOut.isEmpty())
        emit customMessage(VCF::MSG_WARNING, QString::fromLatin1(kMsgLeftOut).arg(PlainText::cappedList(plan.leftOut)));
    QStringList leftOut;
    if (!plan.refusedTops.isEmpty())
        leftOut << QString::fromLatin1(kRecordRefusedTops).arg(plan.refusedTops.join(QStringLiteral(", ")));
    if (!plan.leftOut.isEmpty())
        leftOut << QString::fromLatin1(kRecordLeftOut).arg(plan.leftOut.join(QStringLiteral(", ")));
    m_leftOut = leftOut.join(QStringLiteral("; "));
    m_pendingEntry = TransferLog::describe(package);
    m_pendingEntry.reason = m_leftOut;
    m_selection = urls;
    m_runner->start(plan.entries, root, stampedRootPath, bytes, guid);
    return true;
}

// Removes the drive's package and its storage, and makes the job's folders.
bool DriveWriter::prepareStorage(const QString& root, const QString& generalRootPath, const QString& stampedRootPath)
{
    const QString metaPath = root + META_FILE_NAME;
    if (!DriveStore::removeMeta(metaPath)) {
        LOG_ERROR(kCannotWriteMeta, qPrintable(metaPath));
        emit customMessage(VCF::MSG_ERROR, QString::fromLatin1(kMsgCannotWriteMeta));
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
    emit customMessage(VCF::MSG_ERROR,
                       QString::fromLatin1(kMsgFileCopyFailed).arg(QString::fromLatin1(kReasonWriteProtected)));
    return false;
}
