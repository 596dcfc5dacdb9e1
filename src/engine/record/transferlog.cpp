/*
 * Turns packages into entries of the transfer record, appends them and tells the user of trouble
 * without repeating itself. An entry starts in describe(), is given its outcome by pasted(),
 * refused() or refusedByPolicy(), and goes through record(), the one place here that appends.
 * Three members remember what was last told or recorded: a write failure, a refused GUID and a
 * policy problem. They are plain members without a lock, so calls on one object must not overlap
 * between threads.
 */
#include "engine/record/transferlog.h"
#include "engine/clipboardpackage.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"

#include <QJsonArray>
#include <algorithm>

using namespace ClipboardPackage;

namespace {
const char kCannotRecord[] = "Vudived Ezarovaza File : cannot write the transfer record %s : %s";
const char kMsgCannotRecord[] = "The transfer record cannot be written (%1); transfers go on without it";
const char kTornLine[] = "Vudived Ezarovaza File : the transfer record %s ended in a line cut off by a crash";
const char kMsgTornLine[] = "The last line of the transfer record was cut off by a crash; it is skipped";
const char kCannotReadRecord[] = "Vudived Ezarovaza File : cannot read the end of the transfer record %s : %s";
const char kPolicyRefusal[] = "Vudived Ezarovaza File : package %s refused by the transfer direction policy";
const char kReasonPolicy[] = "direction policy";
const int kMaxFormatName = 256;
// Longest reason kept (a package may name many files).
const int kMaxReason = 4096;
const qint64 kMegabyte = qint64(1) << 20;
// The range the settings offer for the rotation size; a value edited into
// the file outside it is taken as its nearest end.
const int kMinRecordMb = 1;
const int kMaxRecordMb = 1000;

// Four characters carry three bytes, and a last group of 2 or 3 characters carries 1 or 2. "QUI="
// gives 3 - 1 = 2, and the unpadded "QUI" gives 0 + 2 = 2. The floor of 0 covers malformed text
// such as a lone "=", which would come to -1.
qint64 decodedLength(int length, int padding)
{
    return qMax<qint64>(0, qint64(length) / 4 * 3 + (length % 4 ? length % 4 - 1 : 0) - padding);
}
} // namespace

TransferLog::TransferLog(const QString& path, QObject* parent) : QObject(parent), m_record(path) {}

qint64 TransferLog::decodedSize(const QByteArray& base64)
{
    int padding = 0;
    for (int i = base64.size() - 1; i >= 0 && padding < 2 && base64.at(i) == '='; --i)
        ++padding;
    return decodedLength(base64.size(), padding);
}

TransferEntry TransferLog::describe(const QJsonObject& package, qint64 extraBytes)
{
    TransferEntry entry;
    entry.guid = package.value(KEY_GUID).toString();
    const QJsonArray formats = formatsOf(package);
    // Both the number of names and the length of each are capped, as they come from the package
    // and end up in one record line.
    for (int i = 0; i < formats.size() && i < kMaxFormats; ++i)
        entry.formats.append(formats.at(i).toString().left(kMaxFormatName));
    qint64 size = extraBytes;
    for (const QJsonValue v : dataOf(package)) {
        if (!v.isString())
            continue;
        const QString text = v.toString();
        int padding = 0;
        for (int i = text.size() - 1; i >= 0 && padding < 2 && text.at(i) == QLatin1Char('='); --i)
            ++padding;
        size += decodedLength(text.size(), padding);
    }
    entry.size = size;
    entry.isFilePackage = kindOf(package) == KIND_URL;
    return entry;
}

void TransferLog::withFiles(TransferEntry* entry, const QList<TransferFile>& files)
{
    entry->isFilePackage = true;
    entry->files = files;
    // The same order on both sides of a transfer.
    std::sort(entry->files.begin(), entry->files.end(),
              [](const TransferFile& a, const TransferFile& b) { return a.path < b.path; });
    // Starts again from zero, so the sum from describe() is replaced and not added to.
    entry->size = 0;
    for (const TransferFile& f : files)
        entry->size += f.size;
}

void TransferLog::checkAtStart()
{
    QString why;
    switch (m_record.endTornLine(&why)) {
    case TransferRecord::TAIL_WHOLE: break;
    case TransferRecord::TAIL_TORN:
        LOG_WARNING(kTornLine, qPrintable(m_record.path()));
        emit customMessage(VirtualClipboardFile::MSG_WARNING, QString::fromLatin1(kMsgTornLine));
        break;
    case TransferRecord::TAIL_UNREADABLE:
        LOG_WARNING(kCannotReadRecord, qPrintable(m_record.path()), qPrintable(why));
        // Shares the flag with record(), so a failed append right after this does not show the
        // message a second time.
        m_failureShown = true;
        emit customMessage(VirtualClipboardFile::MSG_WARNING, QString::fromLatin1(kMsgCannotRecord).arg(why));
    }
}

bool TransferLog::record(const TransferEntry& entry)
{
    // Clamped before the conversion to bytes: 0 counts as 1 MB (1048576 bytes) and 5000 as 1000
    // MB.
    const qint64 maxBytes =
        qint64(qBound(kMinRecordMb, readPref(prefs().transferRecordMaxMb), kMaxRecordMb)) * kMegabyte;
    QString why;
    if (m_record.append(entry, maxBytes, &why)) {
        m_failureShown = false;
        return true;
    }
    // Each failure is logged; only the message to the user is held back until an append succeeds.
    LOG_ERROR(kCannotRecord, qPrintable(m_record.path()), qPrintable(why));
    if (!m_failureShown) {
        m_failureShown = true;
        emit customMessage(VirtualClipboardFile::MSG_WARNING, QString::fromLatin1(kMsgCannotRecord).arg(why));
    }
    return false;
}

void TransferLog::refusedByPolicy(TransferEntry entry)
{
    LOG_WARNING(kPolicyRefusal, qPrintable(entry.guid));
    // Only the latest GUID is remembered, so refusals of A, A, B, A leave three lines. A package
    // without a GUID cannot be recognised again and is recorded each time.
    if (!entry.guid.isEmpty() && entry.guid == m_lastPolicyRefusal)
        return;
    m_lastPolicyRefusal = entry.guid;
    entry.direction = TransferEntry::REFUSED;
    entry.reason = QString::fromLatin1(kReasonPolicy);
    record(entry);
}

void TransferLog::pasted(TransferEntry entry, const PackageUnpacker::PasteReport& report, bool pasted)
{
    entry.direction = pasted ? TransferEntry::RECEIVED : TransferEntry::REFUSED;
    if (report.isFilePackage) {
        withFiles(&entry, report.files);
        entry.verified = report.verified;
    }
    // Filled for a received package too, where a reason means that the paste was partial.
    entry.reason = report.leftOut.join(QStringLiteral("; ")).left(kMaxReason);
    record(entry);
}

void TransferLog::refused(TransferEntry entry, const QString& reason)
{
    entry.direction = TransferEntry::REFUSED;
    entry.reason = reason.left(kMaxReason);
    record(entry);
}

TransferPolicy TransferLog::currentPolicy()
{
    TransferPolicy policy = TransferPolicy::current();
    notePolicy(policy);
    return policy;
}

void TransferLog::notePolicy(const TransferPolicy& policy)
{
    // An empty problem is stored as well, without a message, which lets the same problem be told
    // again if it returns.
    if (policy.problem == m_toldPolicyProblem)
        return;
    m_toldPolicyProblem = policy.problem;
    if (!policy.problem.isEmpty())
        emit customMessage(VirtualClipboardFile::MSG_WARNING, policy.problem);
}
