#include "engine/copy/drivecopier.h"
#include "engine/clipboardpackage.h"
#include "engine/copy/copyjobrunner.h"
#include "engine/copy/copyplan.h"
#include "engine/copy/copyshutdown.h"
#include "engine/copy/receiverbounds.h"
#include "engine/drivestore.h"
#include "engine/drivetree.h"
#include "engine/paste/filehashes.h"
#include "engine/record/transferlog.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "frame/plaintext.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QUrl>
#include <QVariant>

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
const char kStorageLink[] = "Vudived Ezarovaza File : storage folder %s was a link on the USB device: the link is "
                            "removed, what it led to is left untouched";
const char kCannotClear[] = "Vudived Ezarovaza File : cannot clear the storage folder %s of the USB device";
const char kSendNotAllowed[] = "Vudived Ezarovaza File : %s; the package is NOT written to the USB device";
const char kRecordLeftOut[] = "left out (links, special files or over the size limit): %1";
const char kRecordRefusedTops[] = "copy filter: %1";
QStringList toStringList(const QJsonArray& array)
{
    QStringList out;
    for (const QJsonValue v : array)
        out.append(v.toString());
    return out;
}

// Length of the Base64 text of `bytes` bytes.
qint64 base64Length(qint64 bytes)
{
    return (bytes + 2) / 3 * 4;
}

const QChar kSep = QDir::separator();

// A URL as a package stores it: Base64 of its UTF-8 text.
QString storedUrl(const QUrl& url)
{
    return QString::fromLatin1(url.toString().toUtf8().toBase64());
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

DriveCopier::DriveCopier(std::shared_ptr<CopyShutdown> shutdown, QObject* parent)
    : QObject(parent), m_shutdown(std::move(shutdown)), m_runner(new CopyJobRunner(m_shutdown, this))
{
    connect(m_runner, &CopyJobRunner::jobWhole, this, &DriveCopier::onJobWhole);
    connect(m_runner, &CopyJobRunner::jobFailed, this, &DriveCopier::onJobFailed);
    connect(m_runner, &CopyJobRunner::jobStopped, this, [this] { endJobCopy(false); });
    watchPolicy();
}

void DriveCopier::useRecord(const QString& path)
{
    delete m_log;
    m_log = new TransferLog(path, this);
    connect(m_log, &TransferLog::customMessage, this, &DriveCopier::customMessage);
}

DriveCopier::~DriveCopier()
{
    m_runner->stopAll();
}

void DriveCopier::replaceRunning()
{
    m_runner->stopCurrent();
    endJobCopy(false);
}

void DriveCopier::endJobCopy(bool written)
{
    if (m_jobCopyId == 0)
        return;
    const int id = m_jobCopyId;
    m_jobCopyId = 0;
    emit copyEnded(id, written);
}

// The copy is whole and durable: the package gets the SHA-256 of every
// copied file and is written.
void DriveCopier::onJobWhole(const QString& root, const QByteArray& package, const QString& guid,
                             const QString& stampedRoot, const QList<TransferFile>& files)
{
    const QJsonObject object = QJsonDocument::fromJson(package).object();
    const QStringList stored = toStringList(dataOf(object).at(0).toArray());
    const QByteArray bytes = FileHashes::withMember(package, FileHashes::member(stored, files));

    // The record names the files relative to the storage folder.
    const QString stamp = QFileInfo(QDir::cleanPath(stampedRoot)).fileName();
    QList<TransferFile> recorded = files;
    for (TransferFile& f : recorded)
        f.path = stamp + QLatin1Char('/') + f.path;
    TransferEntry entry = TransferLog::describe(object);
    TransferLog::withFiles(&entry, recorded);
    entry.reason = m_leftOut;
    const int id = m_jobCopyId;
    m_jobCopyId = 0;
    const bool ok = fitsReceiver(bytes.size(), entry) && writePackage(root, bytes, QByteArray(), 0, guid, true, entry);
    if (!ok)
        DriveTree::remove(stampedRoot);
    if (id != 0)
        emit copyEnded(id, ok);
}

void DriveCopier::onJobFailed(const QString& reason)
{
    LOG_ERROR("%s", kFilesFailed);
    emit customMessage(VCF::MSG_ERROR, QString::fromLatin1(kMsgFileCopyFailed).arg(PlainText::visible(reason)));
    endJobCopy(false);
}

// What a receiver would refuse (see ReceiverBounds) is refused here, told
// and recorded, before anything is written.
bool DriveCopier::fitsReceiver(qint64 metaBytes, const TransferEntry& entry, const QString& over)
{
    ReceiverBounds::Refusal refusal;
    if (ReceiverBounds::fits(metaBytes, over, &refusal))
        return true;
    if (m_log)
        m_log->refused(entry, refusal.reason);
    emit customMessage(VCF::MSG_WARNING, refusal.message);
    return false;
}

// Writes the package as the drive's meta file (with `splice` inserted at
// offset `at` when given), durable before anything is reported. A package
// that cannot be written leaves the drive's meta file as it was.
bool DriveCopier::writePackage(const QString& root, const QByteArray& bytes, const QByteArray& splice, int at,
                               const QString& guid, bool reportWritten, const TransferEntry& entry)
{
    const TransferPolicy now = TransferPolicy::current();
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
        m_log->record(entry);
    if (reportWritten)
        emit written();
    return true;
}

// A package of formats: the Base64 text alone is enough to tell one that
// is too large, before it is made.
void DriveCopier::pushFormats(int copyId, const ClipboardSnapshot& snap, const QString& root, bool plainText,
                              bool reportWritten)
{
    if (!mayStart(copyId))
        return;
    QJsonObject package;
    const std::unique_ptr<QMimeData> mime = snap.toMime();
    if (!plainText && base64Length(snap.contentBytes()) > DriveStore::kMaxMetaFileSize) {
        packFormats(package, QStringList(), mime.get());
        TransferEntry entry = TransferLog::describe(package, snap.contentBytes());
        emit copyEnded(copyId, fitsReceiver(base64Length(snap.contentBytes()), entry));
        return;
    }
    if (plainText)
        packPlainText(package, snap.formats, mime.get());
    else
        packFormats(package, snap.formats, mime.get());
    const QString guid = newGuid();
    const QByteArray bytes = stamp(package, guid);
    const TransferEntry entry = TransferLog::describe(package);
    if (!fitsReceiver(bytes.size(), entry)) {
        emit copyEnded(copyId, false);
        return;
    }
    replaceRunning();
    emit copyEnded(copyId, writePackage(root, bytes, QByteArray(), 0, guid, reportWritten, entry));
}

// The image's Base64 text is kept out of the JSON objects and spliced into
// the serialised package when it is written: the same bytes as the JSON
// writer gives, without its copies of a large image.
void DriveCopier::pushImage(int copyId, const ClipboardSnapshot& snap, const QString& root)
{
    if (!mayStart(copyId))
        return;
    const std::unique_ptr<QMimeData> mime = snap.toMime();
    QJsonObject package;
    packFormats(package, snap.formats, mime.get());
    QJsonArray kinds = formatsOf(package);
    kinds.replace(0, IMAGE_FORMAT);
    package.insert(KEY_FORMATS, kinds);
    const QByteArray imageBase64 = snap.imageBase64();
    LOG_DEBUG("%s", kImagePushed);
    const QString guid = newGuid();
    const QByteArray bytes = stamp(package, guid);
    const int at = imageDataOffset(bytes);
    if (at <= 0) {
        LOG_ERROR(kCannotWriteMeta, qPrintable(root + META_FILE_NAME));
        emit customMessage(VCF::MSG_ERROR, QString::fromLatin1(kMsgCannotWriteMeta));
        emit copyEnded(copyId, false);
        return;
    }
    const TransferEntry entry = TransferLog::describe(package, TransferLog::decodedSize(imageBase64));
    if (!fitsReceiver(qint64(bytes.size()) + imageBase64.size(), entry)) {
        emit copyEnded(copyId, false);
        return;
    }
    replaceRunning();
    emit copyEnded(copyId, writePackage(root, bytes, imageBase64, at, guid, true, entry));
}

// What the drive will hold of the selected files, with what is refused
// logged; false, with the user told which, when the drive cannot hold all.
bool DriveCopier::planCopy(const QList<QUrl>& urls, const QString& generalRootPath, const FileAllowance& filters,
                           CopyPlan::Plan* plan, QString* reason)
{
    QStringList sources;
    for (const QUrl& url : urls) {
        if (url.scheme() == QLatin1String("file"))
            sources.append(CopyPlan::cleanSource(url.toLocalFile()));
    }
    *plan = CopyPlan::build(
        sources, [&filters](const QString& path) { return filters.isAllowedForCopy(path); },
        QFileInfo(generalRootPath).canonicalFilePath(), &m_shutdown->closing, FileAllowance::insideFolderFilter());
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
QJsonArray DriveCopier::storedUrls(const QList<QUrl>& urls, const CopyPlan::Plan& plan, const QString& root,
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
void DriveCopier::pushUrls(int copyId, const ClipboardSnapshot& snap, const QString& root, const FileAllowance& filters)
{
    if (!mayStart(copyId))
        return;
    LOG_DEBUG(kPushingUrls, qPrintable(snap.formats.join(QLatin1Char(','))));
    const QString generalRootPath = QStringLiteral("%1%2%3").arg(root, STORAGE_FOLDER_NAME, kSep);
    const QString stampedRootPath =
        QStringLiteral("%1%2%3%4%5").arg(root, STORAGE_FOLDER_NAME, kSep, makeTimeStamp(), kSep);
    LOG_DEBUG(kGeneralRoot, qPrintable(generalRootPath));
    LOG_DEBUG(kStampedRoot, qPrintable(stampedRootPath));
    LOG_DEBUG("%s", kTranslating);

    CopyPlan::Plan plan;
    QString reason;
    if (!planCopy(snap.urls, generalRootPath, filters, &plan, &reason) || m_shutdown->closing.load()) {
        emit copyEnded(copyId, false);
        return;
    }
    const QJsonArray stored = storedUrls(snap.urls, plan, root, stampedRootPath);
    if (stored.isEmpty()) {
        LOG_WARNING("%s", kTranslatedEmpty);
        LOG_ERROR("%s", kFilesFailed);
        emit customMessage(VCF::MSG_ERROR, QString::fromLatin1(kMsgFileCopyFailed)
                                               .arg(reason.isEmpty() ? QString::fromLatin1(kReasonNoFiles) : reason));
        emit copyEnded(copyId, false);
        return;
    }
    QJsonObject package{{KEY_FORMATS, QJsonArray{URL_FORMAT}}, {KEY_DATA, QJsonArray{stored}}};
    const QString guid = newGuid();
    const QByteArray bytes = stamp(package, guid);
    if (plan.tops.isEmpty()) {
        // Links without files: the package alone, no copy job.
        LOG_WARNING("%s", kOriginalEmpty);
        replaceRunning();
        emit copyEnded(copyId, writePackage(root, bytes, QByteArray(), 0, guid, false, TransferLog::describe(package)));
        return;
    }
    // The package with every file's hash: its size is known before any
    // file is copied (a hash has a fixed length).
    // A receiver checks only so many files and bytes: more is refused here.
    QList<TransferFile> named;
    qint64 total = 0;
    for (const CopyPlan::Entry& e : qAsConst(plan.entries)) {
        if (!e.isDir)
            named.append(TransferFile{e.relative, e.size, QString(64, QLatin1Char('0'))});
        total += e.isDir ? 0 : e.size;
    }
    const QStringList storedList = toStringList(stored);
    if (!fitsReceiver(FileHashes::withMember(bytes, FileHashes::member(storedList, named)).size(),
                      TransferLog::describe(package), FileHashes::countProblem(named.size(), total))) {
        emit copyEnded(copyId, false);
        return;
    }
    // A new package will be written: the copy under way stops.
    replaceRunning();
    LOG_DEBUG(kOriginalList, qPrintable(plan.tops.join(QLatin1Char(','))));
    if (!prepareStorage(root, generalRootPath, stampedRootPath)) {
        emit copyEnded(copyId, false);
        return;
    }
    startJob(copyId, plan, package, bytes, guid, root, stampedRootPath);
}

void DriveCopier::startJob(int copyId, const CopyPlan::Plan& plan, const QJsonObject& package, const QByteArray& bytes,
                           const QString& guid, const QString& root, const QString& stampedRootPath)
{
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
    m_jobCopyId = copyId;
    emit jobStarted(copyId);
    m_runner->start(plan.entries, root, stampedRootPath, bytes, guid);
}

// Removes the drive's package and its storage, and makes the job's folders.
bool DriveCopier::prepareStorage(const QString& root, const QString& generalRootPath, const QString& stampedRootPath)
{
    const QString metaPath = root + META_FILE_NAME;
    if (!DriveStore::removeMeta(metaPath)) {
        LOG_ERROR(kCannotWriteMeta, qPrintable(metaPath));
        emit customMessage(VCF::MSG_ERROR, QString::fromLatin1(kMsgCannotWriteMeta));
        return false;
    }
    LOG_DEBUG("%s", kCleaning);
    // The storage folder is cleared without reaching through a link: a
    // linked one (planted on the drive) is replaced by a real folder, what
    // it led to is never touched.
    const bool wasLink = PlatformPaths::isLink(generalRootPath);
    if (!DriveTree::remove(generalRootPath)) {
        LOG_ERROR(kCannotClear, qPrintable(generalRootPath));
    } else {
        if (wasLink)
            LOG_WARNING(kStorageLink, qPrintable(generalRootPath));
        LOG_DEBUG("%s", kCreatingRoots);
        if (!DriveTree::makeRealFolder(generalRootPath)) {
            LOG_DEBUG(kCannotCreateGeneral, qPrintable(generalRootPath));
        } else if (!DriveTree::makeRealFolder(stampedRootPath)) {
            LOG_DEBUG(kCannotCreateStamped, qPrintable(stampedRootPath));
        } else {
            return true;
        }
    }
    LOG_ERROR("%s", kFilesFailed);
    emit customMessage(VCF::MSG_ERROR,
                       QString::fromLatin1(kMsgFileCopyFailed).arg(QString::fromLatin1(kReasonWriteProtected)));
    return false;
}
