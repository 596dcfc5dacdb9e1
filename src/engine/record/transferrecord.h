#pragma once
// The per-user record of what crossed: one JSON object per line in
// "transfers.jsonl" below the user's data folder, rotated to
// "transfers.jsonl.1" at a size limit.
//
// A line holds: "time" (UTC, ISO 8601 with milliseconds), "direction"
// ("sent", "received", "refused"), "medium" ("drive", "serial"), "guid",
// "formats" (list), "size" (bytes of the package's content), "files" (file
// packages: [{"path" relative to the storage folder, "size", "sha256"}]),
// "verified" (file packages received or refused: true only when every file
// was checked against the package's own hashes) and "reason" (a refusal, or
// what was left out). It never holds clipboard text. A line stays within
// kMaxLineBytes: the files that do not fit are counted in "files_not_listed".
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

struct TransferFile {
    QString path; // relative to the storage folder, '/'-separated
    qint64 size = 0;
    QString sha256; // lower-case hex
};

Q_DECLARE_METATYPE(TransferFile)

struct TransferEntry {
    enum Direction { SENT, RECEIVED, REFUSED };
    enum Medium { DRIVE, SERIAL };

    QDateTime time; // stamped by append() when not set
    Direction direction = SENT;
    Medium medium = DRIVE;
    QString guid;
    QStringList formats;
    qint64 size = 0;
    bool isFilePackage = false; // writes "files" (and "verified" unless sent)
    QList<TransferFile> files;
    bool verified = false;
    QString reason; // written when not empty
};

class TransferRecord {
public:
    // Longest line written, so that one arrival adds little to the record:
    // a file package may name a hundred thousand files, and at 64 KiB a line
    // a record of 10 MB still holds 160 of the largest arrivals. Files
    // beyond it are counted in "files_not_listed" instead of listed.
    static constexpr int kMaxLineBytes = 1 << 16;

    // Norvale/Zaduzevov Ozirudo/transfers.jsonl in the platform's data folder
    // of the user (Platform::appDataFolder(): $XDG_DATA_HOME or ~/.local/share
    // on Linux, %LOCALAPPDATA% on Windows).
    static QString defaultPath();
    // The one older file kept by the rotation: `path` + ".1".
    static QString olderPath(const QString& path);

    // The line of an entry, compact JSON without the line feed.
    static QByteArray toLine(const TransferEntry& entry);

    explicit TransferRecord(const QString& path = defaultPath());
    QString path() const { return m_path; }

    // Appends the entry as one line and makes it durable before returning.
    // When the file would grow beyond `maxBytes` (> 0) it first becomes the
    // older file (replacing the one before). A torn last line left by a
    // crash is ended first, so that it stays a line of its own. False, with
    // `error` set, when the line could not be written and made durable.
    bool append(TransferEntry entry, qint64 maxBytes, QString* error = nullptr);

    enum TailState { TAIL_WHOLE, TAIL_TORN, TAIL_UNREADABLE };
    // Looks at the end of the record: a last line without its line feed was
    // torn by a crash. A torn line is ended with a line feed (durably), so
    // it is reported once and stays a line of its own that readers skip.
    TailState endTornLine(QString* error = nullptr);

private:
    bool rotateIfFull(qint64 lineSize, qint64 maxBytes, QString* error);

    QString m_path;
};
