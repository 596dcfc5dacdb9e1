#pragma once
// Paste side of a package: what of an arrived package may reach the
// clipboard. Only formats that carry data, never the general marker's name,
// an image only when its header is within bounds, and file locations only
// when they stay in the storage folder of the drive they arrived on and pass
// the paste filter with everything they make reachable.
#include "engine/record/transferrecord.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>

class FileAllowance;
class QMimeData;

namespace PackageUnpacker {

// What a paste did, for the transfer record and the user.
struct PasteReport {
    bool isFilePackage = false;
    // The files of the pasted locations (paths relative to the storage
    // folder) with their SHA-256.
    QList<TransferFile> files;
    // Every pasted file was checked against the package's own hashes.
    bool verified = false;
    // What was not pasted and why, one short text each.
    QStringList leftOut;
    // Files left out because they differ from the package's hashes (or are
    // missing, unreadable or not named by them).
    QStringList mismatched;
    // Items left out because their hash entries cannot be used.
    QStringList uncheckable;
    // Items and formats refused at the boundary (outside the storage folder,
    // links or special files inside, the paste filter, names Windows would
    // use as another file, file lists in a text package): "what (why)".
    QStringList refused;
    // Why the package's hashes refused it whole (empty when they did not).
    QString hashProblem;
    // Why the package asked more than one paste checks (empty when it did
    // not): nothing of it was pasted.
    QString overBounds;
    // The paste was stopped before its checks ended: nothing of it counts.
    bool stopped = false;
};

// What a paste hands to the clipboard, as plain data: it is made where the
// package is checked and becomes the clipboard's MIME data on the thread
// that owns the clipboard.
struct Content {
    // Set first when not null.
    QImage image;
    // Formats and their bytes in the order they are set (the own marker
    // among them).
    QList<QPair<QString, QByteArray>> formats;
    // Set last when not empty.
    QList<QUrl> urls;
};

// Sets what `content` holds on `mime`.
void fill(const Content& content, QMimeData* mime);

// What the user is told of the files a paste left out (names made visible,
// a long list cut short); empty when nothing was left out for them.
QString warningText(const PasteReport& report);

// False, with a log line, when the package carries more than any real
// clipboard does (it is refused before decoding); `problem` says why.
bool withinBounds(const QJsonObject& package, QString* problem = nullptr);

// Fills `content` with what `package` carries (`root`: the drive it
// arrived on, empty for the serial port). False when nothing is left to
// paste. Raising `stop` ends the checks early (the report says so).
// `localCopy`: the pasted files are copied to this computer (LocalCopy)
// and the content names the copies.
bool unpack(const QJsonObject& package, const QString& root, const FileAllowance& filters, Content* content,
            PasteReport* report = nullptr, const std::atomic<bool>* stop = nullptr, bool localCopy = false);
// The same, filling `mime`.
bool unpack(const QJsonObject& package, const QString& root, const FileAllowance& filters, QMimeData* mime,
            PasteReport* report = nullptr);

} // namespace PackageUnpacker
