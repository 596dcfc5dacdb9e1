/*
 * Turns an arrived package into clipboard data and takes over only what passes its checks. The
 * format list is walked in order: the first image or URL format settles the whole result, while
 * other named formats are gathered one by one. URLs pass a check of their text and then one
 * against the real folder on the drive, and a refused URL is dropped without dropping the rest.
 * Where something is left to paste, the own marker format is set with empty bytes next to it.
 */
#include "engine/packageunpacker.h"
#include "engine/clipboardpackage.h"
#include "engine/fileallowance.h"
#include "engine/packagecheck.h"
#include "engine/pastesafety.h"
#include "frame/cqtlog.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QMimeData>
#include <QSet>
#include <QUrl>

using namespace ClipboardPackage;

namespace PackageUnpacker {
namespace {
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
const char kPackageRefused[] = "Vudived Ezarovaza File : package refused, NOT pasted : %s";
const char kStorageNotReal[] =
    "Vudived Ezarovaza File : storage folder %s is not a real folder of the USB device, NOT ALLOWED to PASTE...";
const char kPasteRefusedWhy[] = "Vudived Ezarovaza File : %s NOT ALLOWED to PASTE : %s";
const char kPastedListEmpty[] = "Vudived Ezarovaza File : translatedURLListWithDriveLetter list is empty !";

// Names under which desktops put copied file lists on the clipboard. Taken over as raw bytes they
// would bring file locations past the checks of unpackUrls. The name is lowered first, so
// "Text/URI-List" is caught too.
bool isFileListFormat(const QString& name)
{
    static const QSet<QString> formats = {
        QStringLiteral("text/uri-list"),
        QStringLiteral("x-special/gnome-copied-files"),
        QStringLiteral("application/x-kde-cutselection"),
    };
    return formats.contains(name.toLower());
}

bool unpackCheckedImage(const QJsonObject& package, int index, QMimeData* mime)
{
    const QByteArray encoded = dataBytes(package, index);
    if (encoded.isEmpty())
        return false;
    // Looked at while the image is still encoded: a few bytes can declare a huge picture, and
    // decoding it would allocate the memory for all its pixels.
    const QString problem = PackageCheck::imageProblem(encoded);
    if (!problem.isEmpty()) {
        LOG_WARNING(kPackageRefused, qPrintable(problem));
        return false;
    }
    QImage image;
    if (!image.loadFromData(encoded, IMAGE_ENCODING) || image.isNull())
        return false;
    mime->setImageData(image);
    mime->setData(OWN_MARKER_FORMAT, QByteArray());
    return true;
}

// Keeps the URLs that point into the storage folder and pass the paste filter. False when there is
// no drive root or no URL is left, and `mime` is then not touched here.
bool unpackUrls(const QJsonObject& package, QMimeData* mime, const QString& root, const FileAllowance& filters)
{
    LOG_DEBUG("%s", kPullingUrls);
    if (root.isEmpty()) {
        LOG_WARNING("%s", kUrlsWithoutDrive);
        return false;
    }
    // Every pasted URL must name an entry of the storage folder of the drive
    // it arrived on, and that folder must be a real folder of the drive: the
    // package and the drive are outside input.
    const QString rootSlashed = QString(root).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The storage folder as cleaned text, for the comparison of names below; `realStorage` is the
    // folder as found on the drive, for the check of what a path really reaches.
    const QString storage = QDir::cleanPath(rootSlashed + STORAGE_FOLDER_NAME);
    const QString realStorage = PasteSafety::realStorageFolder(root, STORAGE_FOLDER_NAME);
    if (realStorage.isEmpty())
        LOG_WARNING(kStorageNotReal, qPrintable(storage));
    const QString placeholderPrefix = QLatin1Char('/') + DRIVE_PLACEHOLDER;
    const auto allowed = [&filters](const QString& path) { return filters.isAllowedForPaste(path); };

    QList<QUrl> kept;
    const QList<QUrl> stored = storedUrls(package);
    for (const QUrl& url : stored) {
        // Fully decoded, so that a ".." written as "%2e%2e" is seen by the tests below.
        const QString readPath = url.path(QUrl::FullyDecoded);
        LOG_DEBUG(kFoundUrl, qPrintable(readPath));
        const QUrl local = fromVirtualUrl(url, root);
        const QString translated = local.toLocalFile();
        LOG_DEBUG(kTranslatedPath, qPrintable(translated));

        // Split at both separators: "a\..\b" is a single part when split at '/', and only the
        // split at '\' shows its "..". A name such as "a..b" is no match, since whole parts are
        // compared.
        const bool dotDot = readPath.split(QLatin1Char('/')).contains(QStringLiteral("..")) ||
                            readPath.split(QLatin1Char('\\')).contains(QStringLiteral(".."));
        // The placeholder must open the path and occur once: a second one further on refuses the
        // URL. The translated path is cleaned before it is compared with the storage folder.
        const bool lexicallyInside = url.scheme() == QLatin1String("file") && readPath.startsWith(placeholderPrefix) &&
                                     readPath.count(DRIVE_PLACEHOLDER) == 1 && !dotDot &&
                                     PasteSafety::isInside(QDir::cleanPath(translated), storage);
        if (!lexicallyInside || realStorage.isEmpty()) {
            LOG_WARNING(kOutsideStorage, qPrintable(url.toString()));
            continue;
        }
        // Text alone cannot show where a link on the drive leads, so the path is checked again
        // against the real folder, together with the paste filter.
        const PasteSafety::Verdict verdict = PasteSafety::check(translated, realStorage, allowed);
        for (const QString& blocked : verdict.blocked)
            LOG_WARNING(kNotAllowedPaste, qPrintable(blocked));
        if (!verdict.allowed) {
            // With no path blocked by the filter, the refusal is also logged as a location outside
            // the storage folder. The reason is logged in both cases.
            if (verdict.blocked.isEmpty())
                LOG_WARNING(kOutsideStorage, qPrintable(url.toString()));
            LOG_WARNING(kPasteRefusedWhy, qPrintable(translated), qPrintable(verdict.reason));
            continue;
        }
        kept.append(local);
    }
    if (kept.isEmpty()) {
        LOG_WARNING("%s", kPastedListEmpty);
        return false;
    }
    mime->setData(OWN_MARKER_FORMAT, QByteArray());
    mime->setUrls(kept);
    return true;
}
} // namespace

bool withinBounds(const QJsonObject& package)
{
    const QString problem = PackageCheck::problem(package);
    if (problem.isEmpty())
        return true;
    LOG_WARNING(kPackageRefused, qPrintable(problem));
    return false;
}

// On false, `mime` may still hold formats set earlier in the loop, so the return value alone tells
// whether there is something to paste.
bool unpack(const QJsonObject& package, const QString& root, const FileAllowance& filters, QMimeData* mime)
{
    const QJsonArray formats = formatsOf(package);
    const QJsonArray data = dataOf(package);
    bool any = false;
    for (int i = 0; i < formats.size(); ++i) {
        const QString f = formats.at(i).toString();
        if (f == IMAGE_FORMAT) {
            LOG_DEBUG("%s", kPullingImage);
            return unpackCheckedImage(package, i, mime);
        }
        // Ends the walk as the image does: formats listed after it are not looked at, whether the
        // URLs are kept or refused.
        if (f == URL_FORMAT)
            return unpackUrls(package, mime, root, filters);
        // An entry that is not a string reads as an empty name and is skipped here.
        if (f == MULTIPLE_FORMAT || f.isEmpty())
            continue;
        if (isFileListFormat(f)) {
            LOG_WARNING(kFileListFormat, qPrintable(f));
            continue;
        }
        // Formats and data are paired by index. When the data list is shorter, the missing entry
        // reads as empty text and the format is skipped.
        const QByteArray bytes = QByteArray::fromBase64(data.at(i).toString().toLatin1());
        if (bytes.isEmpty())
            continue;
        mime->setData(f, bytes);
        any = true;
    }
    if (any)
        mime->setData(OWN_MARKER_FORMAT, QByteArray());
    return any;
}

} // namespace PackageUnpacker
