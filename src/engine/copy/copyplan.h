#pragma once
// What a file copy to the drive will write, worked out before anything is
// written: every file and folder of the selection with its place below the
// job's stamped folder, what the drive cannot hold (its file system is FAT),
// and what is left out (the copy filter, links and special files inside a
// copied folder).
#include "engine/portablename.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>

namespace CopyPlan {

struct Entry {
    QString source;   // native path of the source
    QString relative; // path below the stamped folder, '/'-separated
    bool isDir = false;
    qint64 size = 0;
};

struct Plan {
    // Folders come before what they hold.
    QList<Entry> entries;
    // One per selected item that is copied: its native source path (cleaned,
    // no trailing separator), in selection order.
    QStringList tops;
    // "name: reason" of every entry the drive cannot hold. Any entry here
    // refuses the whole copy.
    QStringList unfit;
    // Files inside copied folders refused by the copy filter, and links,
    // sockets, pipes and device files inside copied folders: not copied.
    QStringList leftOut;
    // Selected items refused by the copy filter (handled like before: left
    // out, the last one named when nothing is left to copy).
    QStringList refusedTops;
    qint64 totalBytes = 0;
};

// Largest file the drive's file system holds (FAT: 4 GiB - 1).
constexpr qint64 kMaxFileSize = 0xFFFFFFFFLL;
// Longest name it holds, in UTF-16 units.
constexpr int kMaxNameLength = PortableName::kMaxLength;

// Why the drive cannot hold an entry of this name (or Windows would use it
// as another one); empty when it can.
QString nameProblem(const QString& name);
// Why the drive cannot hold a file of this size; empty when it can.
QString sizeProblem(qint64 size);

// The selected path as the copy uses it: without the stray leading
// backslash of a Windows path and without a trailing separator (which would
// leave the name empty).
QString cleanSource(const QString& entry);

using Filter = std::function<bool(const QString&)>;
// The copy filter for a file found inside a selected folder, given what the
// walk already knows of it (no second look at the file).
using InnerFilter = std::function<bool(const QFileInfo&)>;

// Builds the plan for the selected native paths. `allowed` is the copy
// filter of the selected items and, without `allowedInside`, also of every
// file inside the selected folders; `skip` names a folder that is never
// entered (the drive's own stamped folder, when the selection holds the
// drive). Once `stop` is set the walk ends early (the plan is then of no
// use).
// The order in which to copy `entries` (indexes into it): folders and the
// files of at most `chunk` bytes first, in the plan's order (a folder still
// before what it holds), then the larger files.
QVector<int> copyOrder(const QList<Entry>& entries, qint64 chunk);

Plan build(const QStringList& sources, const Filter& allowed, const QString& skipCanonical = QString(),
           const std::atomic<bool>* stop = nullptr, const InnerFilter& allowedInside = InnerFilter());

} // namespace CopyPlan
