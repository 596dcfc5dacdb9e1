#include "engine/paste/pasteworker.h"
#include "engine/clipboardpackage.h"
#include "engine/drivestore.h"
#include "engine/paste/packagecheck.h"
#include "engine/record/transferlog.h"
#include "engine/transferpolicy.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "frame/guithreadguard.h"
#include "frame/plaintext.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>

using namespace ClipboardPackage;

namespace {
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
const char kStopped[] = "Vudived Ezarovaza File : the paste of %s was stopped before its checks ended";
const char kReasonMetaTooLarge[] = "size limit: the meta file is larger than %1 bytes";
const char kTwice[] = "Vudived Ezarovaza File : the package names its member %s twice, NOT pasted";
const char kReasonTwice[] = "a member named twice: %1";
const char kReasonNotJson[] = "it is not a JSON object";
const char kReasonBadGuid[] = "its GUID is not in the registry form";
const char kMsgNotWellFormed[] = "Not pasted: the package on the %1 is not well-formed (%2)";
const char kMediumDrive[] = "USB device";
const char kMediumSerial[] = "serial device";

// False, with `why` set and a log line, when an object of the package's
// text names one member twice.
bool namesEachMemberOnce(const QByteArray& json, QString* why)
{
    QString twice;
    if (!PackageCheck::duplicateMember(json, &twice))
        return true;
    LOG_WARNING(kTwice, qPrintable(PlainText::visible(twice.left(kMaxGuidShown))));
    *why = QString::fromLatin1(kReasonTwice).arg(PlainText::visible(twice.left(kMaxGuidShown)));
    return false;
}

// Sets the drive's last GUID to `value` only while it still is `expected`:
// a copy that recorded its own GUID meanwhile is not undone.
void replaceLastGuid(const QString& expected, const QString& value)
{
    {
        QMutexLocker lock(CQTConfigMgr::instance().mutex());
        if (prefs().lastUsbDataGuid.value() != expected)
            return;
        prefs().lastUsbDataGuid = value;
    }
    // Stored outside the lock: the GUI thread's readers never wait for the
    // settings file to reach the disk.
    CQTConfigMgr::instance().save(prefs().lastUsbDataGuid);
}
} // namespace

PasteWorker::PasteWorker(const QString& recordPath, std::shared_ptr<const std::atomic<bool>> stop)
    : m_log(new TransferLog(recordPath, this)), m_stop(std::move(stop))
{
    connect(m_log, &TransferLog::customMessage, this, &PasteWorker::customMessage);
}

void PasteWorker::run(const PasteRequest& request)
{
    if (stopped())
        return;
    PasteRequest asked = request;
    asked.mayReceive = m_log->currentPolicy().mayReceive();
    asked.localCopy = TransferPolicy::pasteFromLocalCopy();
    QString seenGuid;
    const PasteResult result = paste(asked, &seenGuid);
    if (!stopped())
        emit finished(result);
}

PasteResult PasteWorker::paste(const PasteRequest& request, QString* seenGuid)
{
    GuiThread::assertNotOn("the checks of a paste");
    PasteResult result;
    result.fromDrive = !request.root.isEmpty();
    QJsonObject package;
    QString why;
    const auto notWellFormed = [&result, &why] {
        if (!why.isEmpty())
            result.warning = QString::fromLatin1(kMsgNotWellFormed)
                                 .arg(QLatin1String(result.fromDrive ? kMediumDrive : kMediumSerial), why);
        return result;
    };
    if (!(result.fromDrive ? readDrivePackage(request.root, &package, seenGuid, &why)
                           : readSerialPackage(request.serialBytes, &package, &why)))
        return notWellFormed();
    // The GUID goes into the settings and the transfer record: a package
    // whose GUID is not in the registry form is refused before it does.
    const QJsonValue guid = package.value(KEY_GUID);
    if (!isGuid(guid.toString())) {
        const QString shown = guid.isString() ? guid.toString().left(kMaxGuidShown) : QString();
        LOG_WARNING(kBadGuid, qPrintable(PlainText::visible(shown)));
        why = QString::fromLatin1(kReasonBadGuid);
        return notWellFormed();
    }
    TransferEntry entry = TransferLog::describe(package);
    entry.medium = result.fromDrive ? TransferEntry::DRIVE : TransferEntry::SERIAL;
    if (!mayUnpack(package, entry, request, *seenGuid))
        return result;
    PackageUnpacker::PasteReport report;
    const bool any = PackageUnpacker::unpack(package, request.root, request.filters, &result.content, &report,
                                             m_stop.get(), request.localCopy);
    if (report.stopped) {
        // Not taken after all: the package is offered again next time.
        LOG_WARNING(kStopped, qPrintable(entry.guid));
        if (result.fromDrive)
            replaceLastGuid(entry.guid, *seenGuid);
        return result;
    }
    m_log->pasted(entry, report, any && request.toClipboard);
    result.warning = PackageUnpacker::warningText(report);
    if (!any) {
        LOG_WARNING("%s", kNothingToPaste);
        result.content = PackageUnpacker::Content();
        return result;
    }
    result.any = true;
    return result;
}

bool PasteWorker::mayUnpack(const QJsonObject& package, const TransferEntry& entry, const PasteRequest& request,
                            const QString& seenGuid)
{
    if (!request.mayReceive) {
        m_log->refusedByPolicy(entry);
        return false;
    }
    // Taken: the same package on the drive is not read again.
    if (!request.root.isEmpty())
        replaceLastGuid(seenGuid, entry.guid);
    QString problem;
    if (PackageUnpacker::withinBounds(package, &problem))
        return true;
    m_log->refused(entry, problem);
    return false;
}

// Reads the drive's package when it is new (`seenGuid`: the last GUID
// taken, as it was compared). Its GUID is recorded as taken by mayUnpack
// once the direction policy lets it in, also when nothing of it can be
// pasted.
bool PasteWorker::readDrivePackage(const QString& root, QJsonObject* package, QString* seenGuid, QString* why)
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
    // Members named twice are looked for before the text is parsed: the
    // parser would keep one of them (and Qt's leaks the other).
    if (!namesEachMemberOnce(bytes, why))
        return false;
    QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (doc.isNull()) {
        // Read as UTF-8 text: invalid sequences become replacement
        // characters (which may make two names one).
        bytes = QString::fromUtf8(bytes).toUtf8();
        if (!namesEachMemberOnce(bytes, why))
            return false;
        doc = QJsonDocument::fromJson(bytes);
    }
    bytes.clear();
    if (!doc.isObject()) {
        LOG_ERROR(kCannotParseFile, qPrintable(metaPath));
        *why = QString::fromLatin1(kReasonNotJson);
        return false;
    }
    *package = doc.object();
    const QString guid = package->value(KEY_GUID).toString();
    *seenGuid = readPref(prefs().lastUsbDataGuid);
    if (guid == *seenGuid) {
        LOG_WARNING("%s", kSameGuid);
        return false;
    }
    return true;
}

bool PasteWorker::readSerialPackage(const QByteArray& received, QJsonObject* package, QString* why)
{
    if (received.isEmpty()) {
        LOG_ERROR("%s", kComEmpty);
        return false;
    }
    const int end = received.indexOf('\0');
    const QString text = QString::fromUtf8(end < 0 ? received : received.left(end));
    const QByteArray utf8 = text.toUtf8();
    if (!namesEachMemberOnce(utf8, why))
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8);
    if (!doc.isObject()) {
        LOG_ERROR("%s", kCannotParse);
        *why = QString::fromLatin1(kReasonNotJson);
        return false;
    }
    *package = doc.object();
    return true;
}
