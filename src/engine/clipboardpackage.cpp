/*
 * Builds and reads the JSON package that carries clipboard content, and rewrites file URLs so that
 * they work under another root. A package holds two arrays kept in step, format names and their
 * contents, and the first name marks the kind that kindOf() reports. The pack functions fill the
 * arrays, then stamp() adds the GUID and returns the bytes to store or send. The functions share
 * no changing state: all they work on comes in as arguments.
 */
#include "engine/clipboardpackage.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QMimeData>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

namespace ClipboardPackage {

// These three stand first in a package's format list; changing one makes kindOf() answer
// KIND_UNKNOWN for packages written before.
const QString MULTIPLE_FORMAT = QStringLiteral("MULTIPLE_FORMAT");
const QString IMAGE_FORMAT = QStringLiteral("IMAGE_FORMAT");
const QString URL_FORMAT = QStringLiteral("URL_FORMAT");
const QString OWN_MARKER_FORMAT = QStringLiteral("data/kelvara-labs-pasted-data");
const QString META_FILE_NAME = QStringLiteral("AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_meta");
const QString STORAGE_FOLDER_NAME = QStringLiteral("AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_storage");
const QString TIME_STAMP_FORMAT = QStringLiteral("yyyy_MM_dd_HH_mm_ss");
const QString DRIVE_PLACEHOLDER = QStringLiteral("{DRIVE_LETTER}");
const QString URL_PREFIX = QStringLiteral("file:///");
const QString PLAIN_TEXT_FORMAT = QStringLiteral("text/plain");
const char IMAGE_ENCODING[] = "PNG";
const QString KEY_FORMATS = QStringLiteral("formats");
const QString KEY_DATA = QStringLiteral("data");
const QString KEY_GUID = QStringLiteral("GUID");

namespace {
QString b64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Appends each format (stored name, Base64 content) to the two arrays.
void appendFormats(QJsonArray& formats, QJsonArray& data, const QStringList& names, const QMimeData* mime)
{
    // Both arrays grow together, so a name and its content share one index. Without mime data the
    // content is an empty string, which keeps the indexes aligned.
    for (const QString& f : names) {
        formats.append(storedFormatName(f));
        data.append(b64(mime ? mime->data(f) : QByteArray()));
    }
}
// "file:///" followed by `path`. The path is set decoded, so that "%", "#"
// and "?" in a file name stay part of the name instead of being read as an
// escape, a fragment or a query; other names give the same text as parsing
// the concatenation would. A path that already starts with "/" (a Linux
// mount point) takes the place of the prefix's third slash.
QUrl fileUrl(const QString& path)
{
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setPath(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path, QUrl::DecodedMode);
    return url;
}
} // namespace

// Shortens a wrapped name to the quoted value: application/x-qt-windows-mime;value="Foo" splits at
// "=" and is stored as Foo. A name without that part, or with an empty value, is kept whole.
QString storedFormatName(const QString& clipboardName)
{
    if (!clipboardName.contains(QLatin1String(";value=\""), Qt::CaseSensitive))
        return clipboardName;
    const QStringList pieces = clipboardName.split(QLatin1Char('='), Qt::KeepEmptyParts);
    if (pieces.size() < 2)
        return clipboardName;
    QString second = pieces.at(1);
    second.remove(QLatin1Char('"'));
    return second.isEmpty() ? clipboardName : second;
}

bool hasOwnMarker(const QStringList& formats)
{
    return formats.contains(OWN_MARKER_FORMAT, Qt::CaseSensitive);
}

// Targets of the X11 selection protocol that show up in the format list but
// are not content; reading them can block.
bool isSelectionTarget(const QString& name)
{
    static const QSet<QString> targets = {
        QStringLiteral("TARGETS"),          QStringLiteral("MULTIPLE"), QStringLiteral("TIMESTAMP"),
        QStringLiteral("SAVE_TARGETS"),     QStringLiteral("DELETE"),   QStringLiteral("INSERT_PROPERTY"),
        QStringLiteral("INSERT_SELECTION"), QStringLiteral("INCR"),     QStringLiteral("ATOM_PAIR"),
    };
    return targets.contains(name);
}

QStringList contentFormats(const QStringList& formats)
{
    QStringList out;
    for (const QString& f : formats) {
        if (!isSelectionTarget(f))
            out.append(f);
    }
    return out;
}

void packFormats(QJsonObject& package, const QStringList& formats, const QMimeData* mime)
{
    // Index 0 holds the kind marker and an empty content, so the real formats begin at index 1.
    QJsonArray f{MULTIPLE_FORMAT};
    QJsonArray d{QString()};
    appendFormats(f, d, formats, mime);
    package.insert(KEY_FORMATS, f);
    package.insert(KEY_DATA, d);
}

// The offered format list is ignored; the package holds the marker and text/plain only.
void packPlainText(QJsonObject& package, const QStringList&, const QMimeData* mime)
{
    packFormats(package, QStringList{PLAIN_TEXT_FORMAT}, mime);
}

void packImage(QJsonObject& package, const QStringList& formats, const QMimeData* mime)
{
    QByteArray png;
    if (mime) {
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, IMAGE_ENCODING);
    }
    // Here index 0 carries content too: the PNG bytes, empty when there is no image. The other
    // formats follow from index 1.
    QJsonArray f{IMAGE_FORMAT};
    QJsonArray d{b64(png)};
    appendFormats(f, d, formats, mime);
    package.insert(KEY_FORMATS, f);
    package.insert(KEY_DATA, d);
}

QString newGuid()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

bool isGuid(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
    // The length is 2 braces, 32 digits and 4 hyphens. It is tested as well because "$" also
    // matches before a final line break, which would let 39 characters through.
    return text.size() == 38 && form.match(text).hasMatch();
}

QByteArray serialize(const QJsonObject& package)
{
    return QJsonDocument(package).toJson(QJsonDocument::Compact);
}

// Changes the caller's package as well: an earlier GUID is replaced, and the returned bytes carry
// the new one.
QByteArray stamp(QJsonObject& package, const QString& guid)
{
    package.insert(KEY_GUID, guid);
    return serialize(package);
}

QJsonArray formatsOf(const QJsonObject& package)
{
    return package.value(KEY_FORMATS).toArray();
}

QJsonArray dataOf(const QJsonObject& package)
{
    return package.value(KEY_DATA).toArray();
}

Kind kindOf(const QJsonObject& package)
{
    // A missing or empty list gives an undefined value here, hence an empty string and
    // KIND_UNKNOWN.
    const QString first = formatsOf(package).at(0).toString();
    if (first == MULTIPLE_FORMAT)
        return KIND_GENERAL;
    if (first == IMAGE_FORMAT)
        return KIND_IMAGE;
    if (first == URL_FORMAT)
        return KIND_URL;
    return KIND_UNKNOWN;
}

// An index outside the array, or an entry that is not a string, gives empty bytes.
QByteArray dataBytes(const QJsonObject& package, int index)
{
    return QByteArray::fromBase64(dataOf(package).at(index).toString().toLatin1());
}

// The first data entry is itself an array here, one Base64 UTF-8 URL per item. If that entry is a
// plain string, as the pack functions write it, the list comes back empty.
QList<QUrl> storedUrls(const QJsonObject& package)
{
    QList<QUrl> urls;
    const QJsonArray list = dataOf(package).at(0).toArray();
    for (const QJsonValue& v : list) {
        const QByteArray utf8 = QByteArray::fromBase64(v.toString().toLatin1());
        urls.append(QUrl(QString::fromUtf8(utf8), QUrl::TolerantMode));
    }
    return urls;
}

bool unpackImage(const QJsonObject& package, int index, QMimeData* mime)
{
    QImage image;
    image.loadFromData(dataBytes(package, index), IMAGE_ENCODING);
    if (mime)
        mime->setImageData(image);
    return true;
}

QString makeTimeStamp(const QDateTime& when)
{
    return when.toString(TIME_STAMP_FORMAT);
}

QString makeTimeStamp()
{
    return makeTimeStamp(QDateTime::currentDateTime());
}

// The name is appended directly, so `root` must already end with its separator.
QString metaFilePath(const QString& root)
{
    return root + META_FILE_NAME;
}

QString generalRoot(const QString& root, QChar sep)
{
    return root + STORAGE_FOLDER_NAME + sep;
}

// Ends with a separator, so that toVirtualUrl() can append a file name directly.
QString stampedRoot(const QString& root, const QString& timeStamp, QChar sep)
{
    return generalRoot(root, sep) + timeStamp + sep;
}

QUrl toVirtualUrl(const QString& stamped, const QString& root, const QString& path, QChar sep)
{
    const QString name = path.split(sep, Qt::KeepEmptyParts).last();
    QString v = QString(stamped).replace(QLatin1Char('\\'), QLatin1Char('/')) +
                QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString rootSlashed = QString(root).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Replacing an empty text would insert the placeholder around every character.
    if (!rootSlashed.isEmpty())
        v.replace(rootSlashed, DRIVE_PLACEHOLDER, Qt::CaseSensitive);
    return fileUrl(v);
}

// Reverses toVirtualUrl() for the local root: with F:\, the path /{DRIVE_LETTER}S/T/b.txt becomes
// /F:/S/T/b.txt. `localRoot` must end with a separator, as the placeholder took the place of one.
QUrl fromVirtualUrl(const QUrl& stored, const QString& localRoot)
{
    // The root is written with forward slashes; names inside the stored path
    // already use them and keep any other character as it is.
    const QString rootSlashed = QString(localRoot).replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString t = stored.path(QUrl::FullyDecoded);
    t.replace(DRIVE_PLACEHOLDER, rootSlashed, Qt::CaseSensitive);
    // Removes the slash fileUrl() had put before the placeholder. With a root such as /mnt/ the
    // text would otherwise begin with two slashes.
    t.remove(0, 1);
    return fileUrl(t);
}

} // namespace ClipboardPackage
