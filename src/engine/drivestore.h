#pragma once
// The meta file on the drive: written so that a reader (or the other
// computer, when the drive leaves without warning) sees the old package or
// the new one whole and durable, never a part; read with a bound on its size.
#include <QByteArray>
#include <QString>

namespace DriveStore {

// Largest meta file read: far above any real clipboard (a large screenshot
// is some tens of MB), small enough that reading it cannot exhaust memory.
constexpr qint64 kMaxMetaFileSize = qint64(128) << 20;

// Writes head + splice + tail as the meta file `metaPath`: into a temporary
// file beside it, flushed to the medium, given the hidden and system
// attributes, then put in the meta file's place in one step and the folder
// flushed. On failure the temporary file is removed, the meta file is left
// as it was and `error` says why.
bool writeMeta(const QString& metaPath, const QByteArray& head, const QByteArray& splice, const QByteArray& tail,
               QString* error);
// Removes the meta file (and a temporary one left over); true when none is
// left.
bool removeMeta(const QString& metaPath);

enum ReadResult { READ_OK, READ_CANNOT_OPEN, READ_TOO_LARGE, READ_FAILED };
// Reads the whole meta file when it is at most kMaxMetaFileSize bytes.
ReadResult readMeta(const QString& metaPath, QByteArray* bytes);

} // namespace DriveStore
