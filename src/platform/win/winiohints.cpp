// Windows starts write-back and read-ahead on its own; there is no call that
// starts the write-back of a file without waiting for it (FlushFileBuffers
// waits), so both hints do nothing here.
#include "platform/iohints.h"

namespace IoHints {

void startWriteBack(QFileDevice&, qint64, qint64) {}

void prefetch(const QString&, qint64) {}

void readAhead(QFileDevice&, qint64, qint64) {}

} // namespace IoHints
