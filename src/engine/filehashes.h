#pragma once
// The SHA-256 of every copied file, carried in a file package as an extra
// member beside "formats", "data" and "GUID":
//   "sha256": { "<stored URL as in data[0]>": [ {"path": "<name>/<...>", "sha256": "<hex>"}, ... ] }
// where a path is relative to the folder that holds the URL's item (its
// first part is the item's own name). A reader that knows only the three
// members ignores it. On paste every file of the pasted items is hashed and,
// when the member is well-formed, checked against it; a member that is not
// is ignored whole (the package pastes unverified).
#include "engine/transferrecord.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace FileHashes {

extern const QString KEY_SHA256; // "sha256"

// Most entries a member may hold (as many as a pasted folder may hold).
constexpr int kMaxEntries = 100000;

// The member for a package whose data[0] holds `storedUrls` (Base64 texts),
// from the copied files (paths below the stamped folder).
QJsonObject member(const QStringList& storedUrls, const QList<TransferFile>& files);
// The serialised package with the member added; the other members and
// their bytes stay as they were.
QByteArray withMember(const QByteArray& package, const QJsonObject& member);

// The expected digests: stored URL text -> (relative path -> digest).
using Expected = QHash<QString, QHash<QString, QString>>;
// Reads the member of `package`. False when it is missing (`problem` left
// empty) or ill-formed (`problem` says why).
bool parse(const QJsonObject& package, Expected* out, QString* problem);

// One pasted item: its stored URL text and its real (canonical) path inside
// the canonical storage folder.
struct Item {
    QString storedUrl;
    QString canonicalPath;
};

struct Outcome {
    // Per item: it may be pasted (every file matched, or no check).
    QList<bool> keep;
    // The files of the kept items (paths relative to the storage folder).
    QList<TransferFile> files;
    // Files that do not match, are not named by the member, or are named
    // but missing (relative to the storage folder).
    QStringList mismatched;
    // Every file of the kept items was checked against the member.
    bool verified = false;
    // Why a present member was not used (empty when it was, or absent).
    QString ignoredBecause;
};

// Hashes every file of `items` and checks them against the member of
// `package` when it is well-formed and names no more files than the items
// hold.
Outcome check(const QList<Item>& items, const QJsonObject& package, const QString& canonicalStorage);

} // namespace FileHashes
