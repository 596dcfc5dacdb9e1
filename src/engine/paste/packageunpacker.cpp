/*
 * Turns an arriving package into clipboard content and records in a PasteReport what was left out
 * and why. unpack walks the format list: the first image or URL format takes over the paste, while
 * other formats with data are judged one by one by FormatAllowList. File locations pass several
 * gates in turn: duplicates dropped, keptLocation, the bounds, the hash check and, on request, a
 * local copy whose URLs replace the drive's. Results are collected in a Content, which fill moves
 * into a QMimeData; warningText words the report for the user. withinBounds is a separate gate
 * that unpack does not call itself.
 */
#include "engine/paste/packageunpacker.h"
#include "engine/clipboardpackage.h"
#include "engine/fileallowance.h"
#include "engine/paste/filehashes.h"
#include "engine/paste/formatallowlist.h"
#include "engine/paste/localcopy.h"
#include "engine/paste/packagecheck.h"
#include "engine/paste/pastesafety.h"
#include "engine/portablename.h"
#include "frame/cqtlog.h"
#include "frame/plaintext.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QMimeData>
#include <QSet>
#include <QUrl>

using namespace ClipboardPackage;

namespace PackageUnpacker {
namespace {
// Texts with %s are printf formats for the log, those with %1 are for QString::arg. The kReason
// texts end up in the report, the kMsg texts in what warningText returns.
const char kPullingImage[] = "Vudived Ezarovaza File :pulling data with image";
const char kPullingUrls[] = "Vudived Ezarovaza File :pulling data with URLs";
const char kFoundUrl[] = "Vudived Ezarovaza File : found URL and read path : %s";
const char kTranslatedPath[] = "Vudived Ezarovaza File : and translated path path : %s";
const char kNotAllowedPaste[] = "Vudived Ezarovaza File : file %s is NOT ALLOWED to PASTE...";
const char kOutsideStorage[] =
    "Vudived Ezarovaza File : URL %s does not point into the storage folder of the USB device, NOT ALLOWED to PASTE...";
const char kUrlsWithoutDrive[] =
    "Vudived Ezarovaza File : URL data cannot be pasted without USB device (no drive to point into), ignoring...";
const char kFileListFormat[] =
    "Vudived Ezarovaza File : format %s carries file locations outside a URL package, NOT ALLOWED to PASTE...";
const char kNotTextFormat[] =
    "Vudived Ezarovaza File : format %s is not a text or image format, NOT pasted from a text package";
const char kReasonNotText[] = "not a text or image format: %1";
const char kReasonFileList[] = "a list of files in a text package: %1";
const char kBadName[] = "Vudived Ezarovaza File : %s has a name Windows would use as another file (%s), NOT pasted";
const char kReasonName[] = "name not usable as it is: %1";
const char kRefusedItem[] = "%1 (%2)";
const char kMsgRefused[] = "Left out of the paste: %1";
const char kPackageRefused[] = "Vudived Ezarovaza File : package refused, NOT pasted : %s";
const char kStorageNotReal[] =
    "Vudived Ezarovaza File : storage folder %s is not a real folder of the USB device, NOT ALLOWED to PASTE...";
const char kPasteRefusedWhy[] = "Vudived Ezarovaza File : %s NOT ALLOWED to PASTE : %s";
const char kPastedListEmpty[] = "Vudived Ezarovaza File : translatedURLListWithDriveLetter list is empty !";
const char kHashesRefused[] = "Vudived Ezarovaza File : the package's file hashes are not well-formed, NOT pasted : %s";
const char kMissingItem[] = "Vudived Ezarovaza File : %s is no longer on the USB device, NOT pasted";
const char kUncheckable[] = "Vudived Ezarovaza File : %s cannot be checked against the package's hashes, NOT pasted";
const char kMismatch[] =
    "Vudived Ezarovaza File : file %s differs from the package's hash (changed or damaged), NOT pasted";
const char kReasonOutside[] = "path outside the storage folder: %1";
const char kReasonRefused[] = "%1: %2";
const char kReasonFilter[] = "paste filter: %1";
const char kReasonMismatch[] = "integrity mismatch: %1";
const char kReasonUncheckable[] = "cannot be checked: %1";
const char kReasonHashes[] = "file hashes not well-formed: %1";
const char kReasonNoDrive[] = "file locations without a drive to point into";
const char kReasonNothing[] = "no content to paste";
const int kMaxNamed = 300;
const char kPngMime[] = "image/png";
const char kNoLocalCopy[] = "Vudived Ezarovaza File : pasted files cannot be copied to this computer (%s), NOT pasted";
const char kReasonNoLocalCopy[] = "no copy on this computer: %1";
const char kChangedOnCopy[] =
    "Vudived Ezarovaza File : %s changed on the USB device after its check (or while copied), NOT pasted";
const char kMsgMismatch[] = "Not pasted, changed or damaged on the USB device: %1";
const char kMsgUncheckable[] = "Not pasted, cannot be checked against the package's hashes: %1";
const char kMsgOverBounds[] = "Not pasted: %1";
const char kMsgHashes[] = "Not pasted: the package's file hashes are not well-formed (%1)";

bool unpackCheckedImage(const QJsonObject& package, int index, Content* content, PasteReport* report)
{
    // The size told by the header is checked before loadFromData, which would otherwise set aside
    // memory for whatever dimensions the package claims. A failure goes into leftOut alone, so
    // warningText has no line for it.
    const QByteArray encoded = dataBytes(package, index);
    const QString problem =
        encoded.isEmpty() ? QString::fromLatin1(kReasonNothing) : PackageCheck::imageProblem(encoded);
    if (!problem.isEmpty()) {
        LOG_WARNING(kPackageRefused, qPrintable(problem));
        report->leftOut.append(problem);
        return false;
    }
    QImage image;
    // A readable header does not prove the pixel data whole, so decoding can still fail here;
    // content is touched only once it has succeeded.
    if (!image.loadFromData(encoded, IMAGE_ENCODING) || image.isNull()) {
        report->leftOut.append(QString::fromLatin1(kReasonNothing));
        return false;
    }
    content->image = image;
    // The package's own PNG bytes answer a read of "image/png": checked and
    // decoded above, they are served as they are instead of being encoded
    // again on the clipboard owner's thread at every read (seconds for a
    // large image).
    content->formats.append({QString::fromLatin1(kPngMime), encoded});
    content->formats.append({OWN_MARKER_FORMAT, QByteArray()});
    return true;
}

// Where the pasted URLs may point: the storage folder of the drive the
// package arrived on, lexically and as the drive really is.
struct Storage {
    QString root;
    // The storage folder's path as cleaned text, for judging a location by its spelling.
    QString lexical;
    // The folder's path as found on the drive. It is empty when there is no real folder, and
    // keptLocation then refuses each location.
    QString real;
};

// Judges one stored URL; true, with `local` set, when it may be pasted.
bool keptLocation(const QUrl& url, const Storage& storage, const FileAllowance& filters, QUrl* local,
                  PasteReport* report, int* budget)
{
    // Fully decoded, so that the tests below see the character an escape stands for: %5C is a
    // backslash here.
    const QString readPath = url.path(QUrl::FullyDecoded);
    LOG_DEBUG(kFoundUrl, qPrintable(readPath));
    *local = fromVirtualUrl(url, storage.root);
    const QString translated = local->toLocalFile();
    LOG_DEBUG(kTranslatedPath, qPrintable(translated));

    const QString placeholderPrefix = QLatin1Char('/') + DRIVE_PLACEHOLDER;
    const bool dotDot = readPath.split(QLatin1Char('/')).contains(QStringLiteral("..")) ||
                        readPath.split(QLatin1Char('\\')).contains(QStringLiteral(".."));
    const bool lexicallyInside = url.scheme() == QLatin1String("file") && readPath.startsWith(placeholderPrefix) &&
                                 readPath.count(DRIVE_PLACEHOLDER) == 1 && !dotDot &&
                                 PasteSafety::isInside(QDir::cleanPath(translated), storage.lexical);
    if (!lexicallyInside || storage.real.isEmpty()) {
        LOG_WARNING(kOutsideStorage, qPrintable(url.toString()));
        const QString reason = QString::fromLatin1(kReasonOutside).arg(url.toString().left(kMaxNamed));
        report->leftOut.append(reason);
        report->refused.append(reason);
        return false;
    }
    // Judged by the name as written, before anything looks it up: Windows
    // would find "evil.exe." as "evil.exe" and "con.txt" as the console.
    const QString relative = QDir(storage.lexical).relativeFilePath(QDir::cleanPath(translated));
    const QString nameWhy = PortableName::pathProblem(relative);
    if (!nameWhy.isEmpty()) {
        LOG_WARNING(kBadName, qPrintable(PlainText::visible(relative)), qPrintable(nameWhy));
        report->leftOut.append(QString::fromLatin1(kReasonName).arg(nameWhy));
        // The two-argument arg fills both places in one pass, so a file name that itself contains
        // %2 is left as it is.
        report->refused.append(QString::fromLatin1(kRefusedItem).arg(relative, nameWhy));
        return false;
    }
    const QFileInfo target(translated);
    // exists follows links, so it answers false for a link whose target is gone. The isSymLink
    // test sends such a link on to PasteSafety::check instead of reporting it as missing.
    if (!target.exists() && !target.isSymLink()) {
        // Gone from the drive: named with the files that differ.
        const QString missing = QDir(storage.lexical).relativeFilePath(QDir::cleanPath(translated));
        LOG_WARNING(kMissingItem, qPrintable(missing));
        // Goes into mismatched only; checkedLocations later writes that list into leftOut,
        // together with the files whose hash differs.
        report->mismatched.append(missing);
        return false;
    }
    const auto allowed = [&filters](const QString& path) { return filters.isAllowedForPaste(path); };
    // The same budget counter is handed over for each location, so what is counted runs on across
    // the whole paste and does not start anew with the next location.
    const PasteSafety::Verdict verdict = PasteSafety::check(translated, storage.real, allowed, budget);
    for (const QString& blocked : verdict.blocked)
        LOG_WARNING(kNotAllowedPaste, qPrintable(blocked));
    if (verdict.allowed)
        return true;
    if (verdict.blocked.isEmpty())
        LOG_WARNING(kOutsideStorage, qPrintable(url.toString()));
    LOG_WARNING(kPasteRefusedWhy, qPrintable(translated), qPrintable(verdict.reason));
    // Blocked paths are named as stopped by the paste filter; when the verdict lists none, its own
    // reason is given with the full path.
    report->leftOut.append(verdict.blocked.isEmpty()
                               ? QString::fromLatin1(kReasonRefused).arg(translated, verdict.reason)
                               : QString::fromLatin1(kReasonFilter).arg(verdict.blocked.join(QStringLiteral(", "))));
    // This entry reaches the user through warningText, so it names the path below the storage
    // folder, without the drive's root.
    report->refused.append(QString::fromLatin1(kRefusedItem).arg(relative, verdict.reason));
    return false;
}

// Hashes the files of the kept locations and leaves out those that do not
// match the package's own hashes.
QList<QUrl> checkedLocations(const QJsonObject& package, const QList<QUrl>& kept, const QList<FileHashes::Item>& items,
                             const QString& realStorage, PasteReport* report, const std::atomic<bool>* stop)
{
    // Also called when no location was kept: items that keptLocation found missing get into
    // leftOut only further down in this method.
    const FileHashes::Outcome outcome = FileHashes::check(items, package, realStorage, stop);
    if (outcome.stopped) {
        report->stopped = true;
        return QList<QUrl>();
    }
    if (outcome.refused) {
        LOG_WARNING(kHashesRefused, qPrintable(outcome.problem));
        report->hashProblem = outcome.problem;
        report->leftOut.append(QString::fromLatin1(kReasonHashes).arg(outcome.problem));
        return QList<QUrl>();
    }
    report->files = outcome.files;
    report->verified = outcome.verified;
    report->mismatched.append(outcome.mismatched);
    report->uncheckable = outcome.uncheckable;
    for (const QString& file : outcome.mismatched)
        LOG_WARNING(kMismatch, qPrintable(file));
    for (const QString& item : outcome.uncheckable)
        LOG_WARNING(kUncheckable, qPrintable(item));
    // Takes report->mismatched and not outcome.mismatched, because the former also holds the items
    // keptLocation found missing from the drive.
    if (!report->mismatched.isEmpty())
        report->leftOut.append(QString::fromLatin1(kReasonMismatch).arg(report->mismatched.join(QStringLiteral(", "))));
    if (!outcome.uncheckable.isEmpty())
        report->leftOut.append(
            QString::fromLatin1(kReasonUncheckable).arg(outcome.uncheckable.join(QStringLiteral(", "))));
    QList<QUrl> out;
    for (int i = 0; i < kept.size(); ++i) {
        // kept, items and keep share their index. value answers false past the end of the list, so
        // a location without a verdict is left out.
        if (outcome.keep.value(i))
            out.append(kept.at(i));
    }
    return out;
}

// Replaces the checked locations on the drive by copies on this computer,
// each file compared with its hash as it is copied. False when the paste
// was stopped or no copy can be made (told).
bool takeLocalCopies(const QJsonObject& package, const QString& realStorage, QList<QUrl>* kept, PasteReport* report,
                     const std::atomic<bool>* stop)
{
    const QString name = package.value(KEY_GUID).toString().remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    const LocalCopy::Outcome copied = LocalCopy::take(*kept, realStorage, name, report->files, stop);
    if (copied.stopped) {
        report->stopped = true;
        return false;
    }
    if (!copied.error.isEmpty()) {
        LOG_ERROR(kNoLocalCopy, qPrintable(copied.error));
        report->leftOut.append(QString::fromLatin1(kReasonNoLocalCopy).arg(copied.error));
        // Written to refused as well, since warningText builds the user's message from that list
        // and not from leftOut.
        report->refused.append(QString::fromLatin1(kReasonNoLocalCopy).arg(copied.error));
        *kept = QList<QUrl>();
        return false;
    }
    for (const QString& item : copied.changed)
        LOG_WARNING(kChangedOnCopy, qPrintable(PlainText::visible(item)));
    if (!copied.changed.isEmpty()) {
        // Only the newly changed items go into leftOut, because checkedLocations has already
        // written the earlier mismatches there.
        report->mismatched.append(copied.changed);
        report->leftOut.append(QString::fromLatin1(kReasonMismatch).arg(copied.changed.join(QStringLiteral(", "))));
    }
    *kept = copied.urls;
    // True even when each item changed and the list is now empty; unpackUrls notices the empty
    // list and answers false.
    return true;
}

// The steps narrow the list down and must stay in this order: duplicates and refused locations go
// first, then the bounds are tested, then files are hashed. checkedLocations fills report->files,
// which takeLocalCopies needs as its expected hashes. Content is written at the very end, so a
// false return has added nothing to it here.
bool unpackUrls(const QJsonObject& package, Content* content, const QString& root, const FileAllowance& filters,
                PasteReport* report, const std::atomic<bool>* stop, bool localCopy)
{
    LOG_DEBUG("%s", kPullingUrls);
    report->isFilePackage = true;
    if (root.isEmpty()) {
        LOG_WARNING("%s", kUrlsWithoutDrive);
        report->leftOut.append(QString::fromLatin1(kReasonNoDrive));
        return false;
    }
    // Every pasted URL must name an entry of the storage folder of the drive
    // it arrived on, and that folder must be a real folder of the drive: the
    // package and the drive are outside input.
    const QString rootSlashed = QString(root).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const Storage storage{root, QDir::cleanPath(rootSlashed + STORAGE_FOLDER_NAME),
                          PasteSafety::realStorageFolder(root, STORAGE_FOLDER_NAME)};
    // Only logged, with no early return: keptLocation then refuses the locations one by one, so
    // the report names them.
    if (storage.real.isEmpty())
        LOG_WARNING(kStorageNotReal, qPrintable(storage.lexical));

    QList<QUrl> kept;
    QList<FileHashes::Item> items;
    const QList<QUrl> stored = storedUrls(package);
    // Read beside stored by the same index, so storedUrls has to give one URL per entry, in the
    // order of the array.
    const QJsonArray storedTexts = dataOf(package).at(0).toArray();
    QSet<QString> seen;
    QSet<QString> seenReal;
    int budget = PasteSafety::kMaxFolderEntries;
    for (int i = 0; i < stored.size(); ++i) {
        if (stop && stop->load()) {
            report->stopped = true;
            return false;
        }
        // A location named again is pasted (and checked) once, also when it
        // is spelled another way: it is known by its real path before
        // anything walks it.
        const QString text = storedTexts.at(i).toString();
        if (seen.contains(text))
            continue;
        seen.insert(text);
        // canonicalFilePath is empty for a location that does not exist. Empty paths are not
        // compared below, so two missing files are each reported and not taken for one.
        QString real = QFileInfo(fromVirtualUrl(stored.at(i), root).toLocalFile()).canonicalFilePath();
        if (PlatformPaths::caseSensitivity() == Qt::CaseInsensitive)
            real = real.toCaseFolded();
        if (!real.isEmpty() && seenReal.contains(real))
            continue;
        seenReal.insert(real);
        QUrl local;
        if (!keptLocation(stored.at(i), storage, filters, &local, report, &budget))
            continue;
        kept.append(local);
        // Appended in step with kept, since the verdicts come back by index. The stored text goes
        // along because the hash member is keyed by it.
        items.append({text, QFileInfo(local.toLocalFile()).canonicalFilePath()});
    }
    report->overBounds = FileHashes::boundsProblem(items);
    if (!report->overBounds.isEmpty()) {
        LOG_WARNING(kPackageRefused, qPrintable(report->overBounds));
        report->leftOut.append(report->overBounds);
        return false;
    }
    kept = checkedLocations(package, kept, items, storage.real, report, stop);
    // The drive left while it was checked: what is missing was not changed,
    // it is gone with the drive. Nothing of it counts; it is offered again
    // when the drive is back.
    if (!storage.real.isEmpty() && !QFileInfo::exists(storage.real))
        report->stopped = true;
    if (report->stopped)
        return false;
    // Copying comes after the check, so only locations that passed are read again. The second
    // hashing catches a file that changed between the two reads.
    if (localCopy && !kept.isEmpty() && !takeLocalCopies(package, storage.real, &kept, report, stop))
        return false;
    if (kept.isEmpty()) {
        LOG_WARNING("%s", kPastedListEmpty);
        return false;
    }
    content->formats.append({OWN_MARKER_FORMAT, QByteArray()});
    content->urls = kept;
    return true;
}
} // namespace

// Gives one line per kind of problem, and an empty text when there is none. leftOut is not read: a
// reason that stands only there, such as a dropped application format, is recorded but not part of
// this message.
QString warningText(const PasteReport& report)
{
    QStringList parts;
    if (!report.overBounds.isEmpty())
        parts << QString::fromLatin1(kMsgOverBounds).arg(report.overBounds);
    if (!report.hashProblem.isEmpty())
        parts << QString::fromLatin1(kMsgHashes).arg(PlainText::visible(report.hashProblem));
    if (!report.mismatched.isEmpty())
        parts << QString::fromLatin1(kMsgMismatch).arg(PlainText::cappedList(report.mismatched));
    if (!report.uncheckable.isEmpty())
        parts << QString::fromLatin1(kMsgUncheckable).arg(PlainText::cappedList(report.uncheckable));
    if (!report.refused.isEmpty())
        parts << QString::fromLatin1(kMsgRefused).arg(PlainText::cappedList(report.refused, 10, QStringLiteral("; ")));
    return parts.join(QLatin1Char('\n'));
}

bool withinBounds(const QJsonObject& package, QString* problem)
{
    const QString why = PackageCheck::problem(package);
    if (problem)
        *problem = why;
    if (why.isEmpty())
        return true;
    LOG_WARNING(kPackageRefused, qPrintable(why));
    return false;
}

// A null image and an empty URL list are skipped, so that mime does not offer a format with
// nothing behind it. When a format comes twice, the later bytes stay, because setData replaces the
// earlier ones.
void fill(const Content& content, QMimeData* mime)
{
    if (!content.image.isNull())
        mime->setImageData(content.image);
    for (const auto& format : content.formats)
        mime->setData(format.first, format.second);
    if (!content.urls.isEmpty())
        mime->setUrls(content.urls);
}

bool unpack(const QJsonObject& package, const QString& root, const FileAllowance& filters, QMimeData* mime,
            PasteReport* report)
{
    Content content;
    const bool any = unpack(package, root, filters, &content, report);
    fill(content, mime);
    return any;
}

bool unpack(const QJsonObject& package, const QString& root, const FileAllowance& filters, Content* content,
            PasteReport* report, const std::atomic<bool>* stop, bool localCopy)
{
    // Takes the entries when the caller wants no report, so that the helpers can write through the
    // pointer without testing it.
    PasteReport ignored;
    if (!report)
        report = &ignored;
    const QJsonArray formats = formatsOf(package);
    const QJsonArray data = dataOf(package);
    bool any = false;
    for (int i = 0; i < formats.size(); ++i) {
        const QString f = formats.at(i).toString();
        // An image ends the walk, whether or not it can be used: with an image at index 0 and text
        // at index 1, the text is not looked at. A URL format does the same below.
        if (f == IMAGE_FORMAT) {
            LOG_DEBUG("%s", kPullingImage);
            return unpackCheckedImage(package, i, content, report);
        }
        if (f == URL_FORMAT)
            return unpackUrls(package, content, root, filters, report, stop, localCopy);
        if (f == MULTIPLE_FORMAT || f.isEmpty())
            continue;
        // Names and contents are matched by index. With 3 formats and 2 data entries, data.at(2)
        // is undefined and reads as an empty text, so the third format is skipped without an entry
        // in the report.
        const QByteArray bytes = QByteArray::fromBase64(data.at(i).toString().toLatin1());
        if (bytes.isEmpty())
            continue;
        // Text and images cross; nothing else of a text package does.
        const FormatAllowList::Verdict verdict = FormatAllowList::judge(f, bytes);
        if (verdict != FormatAllowList::Verdict::Allowed) {
            const QString named = PlainText::visible(f.left(kMaxNamed));
            const bool files = verdict == FormatAllowList::Verdict::FileListAsText;
            LOG_WARNING(files ? kFileListFormat : kNotTextFormat, qPrintable(named));
            report->leftOut.append(QString::fromLatin1(files ? kReasonFileList : kReasonNotText).arg(named));
            // A file list in disguise is told; formats of other programs
            // that a text package carries along are only recorded.
            if (files)
                report->refused.append(QString::fromLatin1(kReasonFileList).arg(named));
            continue;
        }
        content->formats.append({f, bytes});
        any = true;
    }
    // The marker is added only beside real content, so a text package that yields nothing does not
    // carry it. The general reason is written even when single formats were already named above.
    if (any)
        content->formats.append({OWN_MARKER_FORMAT, QByteArray()});
    else
        report->leftOut.append(QString::fromLatin1(kReasonNothing));
    return any;
}

} // namespace PackageUnpacker
