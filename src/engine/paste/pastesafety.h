#pragma once
// Which pasted locations may reach the clipboard. A package on the drive is
// outside input: its URLs, and what they make reachable, must stay inside
// the storage folder of the drive they arrived on, and every file they make
// reachable must pass the paste filter.
#include <QString>
#include <QStringList>
#include <functional>

namespace PasteSafety {

// Most entries looked at inside the pasted folders of one package.
constexpr int kMaxFolderEntries = 100000;

// True when `path` lies strictly inside `folder` (both absolute, cleaned).
bool isInside(const QString& path, const QString& folder);

// The storage folder of the drive `root` resolved (canonical), when it is a
// real folder directly inside the drive's real root; else empty.
QString realStorageFolder(const QString& root, const QString& storageName);

struct Verdict {
    bool allowed = false;
    // Files refused by the paste filter (each one is named in the log).
    QStringList blocked;
    // Why the location is refused when it is not for blocked files.
    QString reason;
};

// Judges one pasted local path: it must exist, resolve inside
// `canonicalStorage`, and pass `allowedForPaste`. A folder passes only when
// everything inside it is a plain file or folder (no link, no special file)
// and every file passes the filter.
// `budget`, when given, is the number of entries the whole package may still
// have looked at; each entry walked takes one, and a folder that would take
// more than is left is refused (one bound for all the package's items).
Verdict check(const QString& path, const QString& canonicalStorage,
              const std::function<bool(const QString&)>& allowedForPaste, int* budget = nullptr);

} // namespace PasteSafety
