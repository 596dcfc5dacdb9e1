#pragma once
// What a receiver refuses, judged by the sender before it writes anything: a
// meta file larger than a receiver reads, or more files or bytes than one
// paste checks.
#include <QString>
#include <QtGlobal>

namespace ReceiverBounds {

// Why a package is refused: the transfer record's reason and the user's
// message.
struct Refusal {
    QString reason;
    QString message;
};

// True when a receiver takes a package whose meta file is `metaBytes` long
// and whose files pass the paste checks' bounds (`over` empty; else it says
// which bound they pass). False, logged, with `refusal` filled otherwise.
bool fits(qint64 metaBytes, const QString& over, Refusal* refusal);

} // namespace ReceiverBounds
