#pragma once
// Pasted files taken from a copy on this computer. Checked files on the
// drive can still change after their check (the clipboard would name the
// drive), so with the setting on, every pasted item is copied into a
// private folder of the user's first, each file hashed as it is copied and
// compared with the package's own hash; the clipboard names the copy.
#include "engine/record/transferrecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>

namespace LocalCopy {

// The private folder that holds the latest paste's copies (below the
// user's data folder); replaced at every paste.
QString folder();

struct Outcome {
    // The copies of the items that were copied whole (and, where the
    // package has hashes, match them).
    QList<QUrl> urls;
    // Items left out: a file that differs from its hash, changed or went
    // away while it was copied, paths relative to the storage folder.
    QStringList changed;
    // Why nothing could be copied (the folder cannot be made); empty else.
    QString error;
    bool stopped = false;
};

// Copies `items` (checked locations inside `realStorage`, the drive's real
// storage folder) into folder()/`name`/, keeping their paths below the
// storage folder. `hashes` (paths relative to the storage folder) are the
// package's checked hashes, empty for a package without them.
Outcome take(const QList<QUrl>& items, const QString& realStorage, const QString& name,
             const QList<TransferFile>& hashes, const std::atomic<bool>* stop = nullptr);

} // namespace LocalCopy
