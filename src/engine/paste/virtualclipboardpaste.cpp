// The paste side of the engine's façade: reading the medium's package and
// handing what of it may be pasted to the clipboard.
#include "engine/clipboardpackage.h"
#include "engine/drivestore.h"
#include "engine/mediamonitor.h"
#include "engine/paste/packageunpacker.h"
#include "engine/record/transferlog.h"
#include "engine/transferpolicy.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "frame/plaintext.h"

#include <QClipboard>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMimeData>
#include <memory>

using namespace ClipboardPackage;

namespace {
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
const char kReasonMetaTooLarge[] = "size limit: the meta file is larger than %1 bytes";
} // namespace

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
