/*
 * Judges a package by two bounds in turn: first the one the caller may already have found
 * exceeded, then the size of the meta file. The first that fails is logged and written into the
 * refusal as a short reason and a user message.
 */
#include "engine/copy/receiverbounds.h"
#include "engine/drivestore.h"
#include "frame/cqtlog.h"

namespace {
const char kTooLarge[] =
    "Vudived Ezarovaza File : the package would be %lld bytes, more than a receiver reads; NOT written";
const char kMsgTooLarge[] =
    "The clipboard is too large to copy: its package would be %1 bytes, and a receiver reads at most %2 bytes";
const char kReasonSizeLimit[] = "size limit: %1 bytes, the limit is %2";
const char kTooMany[] = "Vudived Ezarovaza File : %s, more than a receiver checks; NOT written";
const char kMsgTooMany[] = "The clipboard is too large to copy: %1, more than a receiver checks";
const char kReasonTooMany[] = "size limit: %1";
} // namespace

bool ReceiverBounds::fits(qint64 metaBytes, const QString& over, Refusal* refusal)
{
    // When both bounds are exceeded, only this one is reported.
    if (!over.isEmpty()) {
        LOG_WARNING(kTooMany, qPrintable(over));
        refusal->reason = QString::fromLatin1(kReasonTooMany).arg(over);
        refusal->message = QString::fromLatin1(kMsgTooMany).arg(over);
        return false;
    }
    // A meta file of exactly the limit still fits. The refusal is left untouched on success, so it
    // has a meaning only after false.
    if (metaBytes <= DriveStore::kMaxMetaFileSize)
        return true;
    LOG_WARNING(kTooLarge, static_cast<long long>(metaBytes));
    refusal->reason = QString::fromLatin1(kReasonSizeLimit).arg(metaBytes).arg(DriveStore::kMaxMetaFileSize);
    refusal->message = QString::fromLatin1(kMsgTooLarge).arg(metaBytes).arg(DriveStore::kMaxMetaFileSize);
    return false;
}
