#pragma once
// Hints to the system about files being copied: they change when data moves
// between the medium and memory, never what a file holds nor when it counts
// as durable (that stays with Durability).
#include <QtGlobal>

class QFileDevice;
class QString;

namespace IoHints {
// Starts writing `length` bytes of `file` (open for writing) from `offset`
// to the medium, without waiting for them: the flush that makes them durable
// later has little left to write. Does nothing where the system has no such
// call.
void startWriteBack(QFileDevice& file, qint64 offset, qint64 length);
// Asks the system to start reading the first `length` bytes of the regular
// file at `path` into memory, without waiting: the copy that reads it soon
// after finds them there. Anything but a regular file is left alone, never
// opened in a way that could wait or touch a device.
void prefetch(const QString& path, qint64 length);
// Asks the system to start reading `length` bytes of `file` (open for
// reading) from `offset` into memory, without waiting.
void readAhead(QFileDevice& file, qint64 offset, qint64 length);
} // namespace IoHints
