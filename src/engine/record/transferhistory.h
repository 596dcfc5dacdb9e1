#pragma once
// Reads the transfer record back for display: the newest entries of the
// record and of its older file, newest first. Lines that do not parse, or
// lack a time, a known direction or a known medium, are skipped (a line
// torn by a crash among them). The files are read from their end in pieces,
// so memory stays bounded whatever their size.
#include "engine/record/transferrecord.h"

#include <QList>
#include <QVector>

class QIODevice;

class TransferHistory {
public:
    enum class Filter { All, Sent, Received, Refused };

    struct Limits {
        int entries = 1000; // entries returned at most
        // Bytes read from the end of each file at most; older lines are not
        // looked at.
        qint64 scanBytes = qint64(64) << 20;
        // A longer line is skipped without being held in memory.
        int lineBytes = 8 << 20;
    };

    // The entries of `path` and then of TransferRecord::olderPath(path) that
    // pass `filter`, newest first. A missing file has no entries.
    static QVector<TransferEntry> read(const QString& path, Filter filter);
    static QVector<TransferEntry> read(const QString& path, Filter filter, const Limits& limits);
    // The same from open files, the record first and then its older file;
    // each is read from its end with seek() and read().
    static QVector<TransferEntry> read(const QList<QIODevice*>& files, Filter filter, const Limits& limits);

    // One record line; false when it is not an entry. Members of the wrong
    // type are left at their defaults; file list items without a path are
    // left out.
    static bool parseLine(const QByteArray& line, TransferEntry* out);
    static bool passes(const TransferEntry& entry, Filter filter);
};
