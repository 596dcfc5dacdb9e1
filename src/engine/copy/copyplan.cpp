/*
 * Turns the clipboard's source paths into a plan of folders and files to copy, without copying
 * anything. Each source is normalised, then one builder checks it and walks folders depth first,
 * adding to a shared plan. What cannot go along lands in one of three lists: refused tops, entries
 * left out, and entries unfit for the drive, with the reason. A separate step then orders the
 * finished entries for copying.
 */
#include "engine/copy/copyplan.h"
#include "engine/portablename.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace CopyPlan {
namespace {

const char kTooLarge[] = "the file is 4 GiB or larger";
const char kSameName[] = "the drive cannot tell its name from %1 (names differ only in case)";

const QChar kSep = QDir::separator();

// Names already placed in one target folder, by their case-folded form: FAT
// keeps one entry for names that differ only in case.
class FolderNames {
public:
    // The name that clashes with `name`, or empty (then `name` is taken).
    QString take(const QString& name)
    {
        // The folded name is only the key; the value keeps the original spelling, so that after
        // "Report.txt" a "REPORT.TXT" is told it clashes with "Report.txt".
        const QString key = name.toCaseFolded();
        const auto it = names.constFind(key);
        if (it != names.constEnd())
            return it.value();
        names.insert(key, name);
        return QString();
    }

private:
    QHash<QString, QString> names;
};

class Builder {
public:
    Builder(const Filter& allowed, const InnerFilter& allowedInside, const QString& skip, const std::atomic<bool>* stop)
        : allowed(allowed), allowedInside(allowedInside), skip(skip), stop(stop)
    {
    }

    void addTop(const QString& path, FolderNames& topNames)
    {
        const QFileInfo info(path);
        if (!allowed(path)) {
            plan.refusedTops.append(path);
            return;
        }
        if (!info.isFile() && !info.isDir()) {
            plan.leftOut.append(path);
            return;
        }
        // Recorded before the name and size checks, so a top that proves unfit is still listed
        // here.
        plan.tops.append(path);
        const QString name = info.fileName();
        if (!checkName(path, name, topNames))
            return;
        if (info.isDir()) {
            // A folder's entry goes in before its contents, so parents precede children in the
            // plan.
            plan.entries.append(Entry{path, name, true, 0});
            walk(path, name);
        } else {
            addFile(path, name, info.size());
        }
    }

    Plan plan;

private:
    bool checkName(const QString& path, const QString& name, FolderNames& siblings)
    {
        // A name with a problem of its own is never taken, so it cannot clash with a later
        // sibling. A folder that fails here is not walked: one line in the unfit list stands for
        // its whole subtree.
        QString problem = nameProblem(name);
        if (problem.isEmpty()) {
            const QString clash = siblings.take(name);
            if (!clash.isEmpty())
                problem = QString::fromLatin1(kSameName).arg(clash);
        }
        if (problem.isEmpty())
            return true;
        plan.unfit.append(path + QStringLiteral(": ") + problem);
        return false;
    }

    void addFile(const QString& path, const QString& relative, qint64 size)
    {
        const QString problem = sizeProblem(size);
        if (!problem.isEmpty()) {
            plan.unfit.append(path + QStringLiteral(": ") + problem);
            return;
        }
        plan.entries.append(Entry{path, relative, false, size});
        plan.totalBytes += size;
    }

    void walk(const QString& folder, const QString& relative)
    {
        // Hidden entries are not part of a copied folder; system entries are
        // listed so that links and special files can be named.
        const QFileInfoList list = QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                                              QDir::Name | QDir::IgnoreCase);
        FolderNames siblings;
        for (const QFileInfo& info : list) {
            // A raised flag ends the walk at every level and leaves the plan partial; the result
            // itself does not tell.
            if (stop && stop->load())
                return;
            const QString path = folder + kSep + info.fileName();
            const QString rel = relative + QLatin1Char('/') + info.fileName();
            // The link test is needed as well because isFile() and isDir() follow links; a link to
            // a parent folder would otherwise be walked in circles.
            if (info.isSymLink() || (!info.isFile() && !info.isDir())) {
                plan.leftOut.append(path);
                continue;
            }
            // Compared in canonical form, so the folder is recognised by whatever path it is
            // reached. It is passed over without being listed.
            if (info.isDir() && !skip.isEmpty() && info.canonicalFilePath() == skip)
                continue;
            if (info.isFile() && !(allowedInside ? allowedInside(info) : allowed(path))) {
                plan.leftOut.append(path);
                continue;
            }
            if (!checkName(path, info.fileName(), siblings))
                continue;
            if (info.isDir()) {
                plan.entries.append(Entry{path, rel, true, 0});
                walk(path, rel);
            } else {
                addFile(path, rel, info.size());
            }
        }
    }

    // References to the caller's filters: the builder must not outlive them.
    const Filter& allowed;
    const InnerFilter& allowedInside;
    QString skip;
    const std::atomic<bool>* stop;
};

} // namespace

QString cleanSource(const QString& entry)
{
    QString path = QDir::toNativeSeparators(entry);
    if (path.size() >= 2 && path.at(0) == QLatin1Char('\\') && path.at(1) != QLatin1Char('\\'))
        path.remove(0, 1);
    // A trailing separator would leave QFileInfo::fileName() empty. On Windows "/C:/data/" becomes
    // "\C:\data\", then "C:\data\", and here "C:\data"; a path starting with two backslashes keeps
    // both.
    if (path.size() > 1 && path.endsWith(kSep))
        path = QDir::toNativeSeparators(QDir::cleanPath(path));
    return path;
}

QString nameProblem(const QString& name)
{
    return PortableName::problem(name);
}

QString sizeProblem(qint64 size)
{
    return size > kMaxFileSize ? QString::fromLatin1(kTooLarge) : QString();
}

Plan build(const QStringList& sources, const Filter& allowed, const QString& skipCanonical,
           const std::atomic<bool>* stop, const InnerFilter& allowedInside)
{
    Builder builder(allowed, allowedInside, skipCanonical, stop);
    // Shared by all sources, since they land in the same target folder: "a/x.txt" and "b/X.txt"
    // clash although they come from different folders.
    FolderNames topNames;
    for (const QString& entry : sources)
        builder.addTop(cleanSource(entry), topNames);
    return builder.plan;
}

// Small files first: their many reads meet an idle disk instead of queueing
// behind the write-back of a large file, and the large files stream at the end, their
// last write-back overlapping with nothing but the final flush.
QVector<int> copyOrder(const QList<Entry>& entries, qint64 chunk)
{
    QVector<int> order;
    order.reserve(entries.size());
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < entries.size(); ++i) {
            // With a chunk of 100, a folder followed by files of 500, 20 and 100 bytes gives the
            // order 0, 2, 3, 1: a size equal to the chunk still counts as small. Folders go in the
            // first pass and each pass keeps the plan's order, so a folder still comes before its
            // files.
            const bool large = !entries.at(i).isDir && entries.at(i).size > chunk;
            if (large == (pass == 1))
                order.append(i);
        }
    }
    return order;
}

} // namespace CopyPlan
