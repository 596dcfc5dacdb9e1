#pragma once
// The SHA-256 of every copied file, carried in a file package as an extra
// member beside "formats", "data" and "GUID":
//   "sha256": { "<stored URL as in data[0]>": [ {"path": "<name>/<...>", "sha256": "<hex>"}, ... ] }
// where a path is relative to the folder that holds the URL's item (its
// first part is the item's own name). A reader that knows only the three
// members ignores it. On paste every file of the pasted items is hashed and,
// when the package carries the member, checked against it: an item with a
// file that differs, is missing, is not named, or whose entries cannot be
// used (a path outside the item, a path named twice, no entry at all) is
// left out. A member that is not well-formed as a whole refuses the package;
// a package without the member pastes unverified.
#include "engine/record/transferrecord.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>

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

// The expected digests of one item: relative path -> digest, or why its
// entries cannot be used to check it.
struct ItemDigests {
    QHash<QString, QString> digests;
    QString unusable;
};
// Stored URL text -> its item's digests.
using Expected = QHash<QString, ItemDigests>;
// Reads the member of `package`. False when it is missing (`problem` left
// empty) or not well-formed as a whole (`problem` says why): not an object,
// a list or an entry of the wrong shape, a hash of the wrong form, too many
// entries, or a key naming a location the package does not hold.
bool parse(const QJsonObject& package, Expected* out, QString* problem);

// One pasted item: its stored URL text and its real (canonical) path inside
// the canonical storage folder.
struct Item {
    QString storedUrl;
    QString canonicalPath;
};

// Most files and bytes one paste hashes; a package asking for more is
// refused before anything is hashed.
constexpr int kMaxCheckedFiles = kMaxEntries;
constexpr qint64 kMaxCheckedBytes = qint64(128) << 30;
// Why the files of `items` are more than one paste checks, or empty. The
// walk stops as soon as a bound is passed.
QString boundsProblem(const QList<Item>& items);
// Why `files` files of `bytes` bytes in all are more than one paste checks,
// or empty: a sender refuses such a copy before writing it.
QString countProblem(qint64 files, qint64 bytes);

struct Outcome {
    // The member is not well-formed: nothing of the package may be pasted.
    bool refused = false;
    // Why it was refused.
    QString problem;
    // Per item: it may be pasted (every file matched, or no member).
    QList<bool> keep;
    // The files of the kept items (paths relative to the storage folder).
    QList<TransferFile> files;
    // Files that do not match, cannot be read, are not named by the member,
    // or are named but missing (relative to the storage folder).
    QStringList mismatched;
    // Items whose entries cannot be used to check them (relative to the
    // storage folder, with why).
    QStringList uncheckable;
    // Every file of the kept items was checked against the member.
    bool verified = false;
    // `stop` was raised before the end: nothing is kept.
    bool stopped = false;
};

// Hashes every file of `items` and, when `package` carries the member,
// checks each item against it on its own. A file that several items reach
// (one folder named in several ways) is read once. Raising `stop` ends the
// hashing between two blocks.
Outcome check(const QList<Item>& items, const QJsonObject& package, const QString& canonicalStorage,
              const std::atomic<bool>* stop = nullptr);

} // namespace FileHashes
