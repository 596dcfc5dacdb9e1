#pragma once
// The clipboard package: a JSON object {"formats", "data", "GUID"} that carries
// clipboard contents in Base64, its drive layout and the URL translations
// between a drive root and the placeholder stored in packages. Pure: no file
// system, no clipboard object beyond QMimeData.
#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class QMimeData;

namespace ClipboardPackage {

extern const QString MULTIPLE_FORMAT;     // "MULTIPLE_FORMAT"
extern const QString IMAGE_FORMAT;        // "IMAGE_FORMAT"
extern const QString URL_FORMAT;          // "URL_FORMAT"
extern const QString OWN_MARKER_FORMAT;   // "data/kelvara-labs-pasted-data"
extern const QString META_FILE_NAME;      // "AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_meta"
extern const QString STORAGE_FOLDER_NAME; // "AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_storage"
extern const QString TIME_STAMP_FORMAT;   // "yyyy_MM_dd_HH_mm_ss"
extern const QString DRIVE_PLACEHOLDER;   // "{DRIVE_LETTER}"
extern const QString URL_PREFIX;          // "file:///"
extern const QString PLAIN_TEXT_FORMAT;   // "text/plain"
extern const char IMAGE_ENCODING[];       // "PNG"
extern const QString KEY_FORMATS;         // "formats"
extern const QString KEY_DATA;            // "data"
extern const QString KEY_GUID;            // "GUID"

// The kind of a package, told by entry 0 of "formats".
enum Kind { KIND_UNKNOWN, KIND_GENERAL, KIND_IMAGE, KIND_URL };

// Name under which a clipboard format is stored: a name holding ;value="X"
// is stored as X (when X is not empty), any other name unchanged.
QString storedFormatName(const QString& clipboardName);

// True when the format list carries the own marker (exact match).
bool hasOwnMarker(const QStringList& formats);

// True for a target of the X11 selection protocol (TARGETS, MULTIPLE, ...):
// such names show up in the format list but are not content, and reading
// them can block.
bool isSelectionTarget(const QString& name);
// The formats of the list that are content (selection targets left out).
QStringList contentFormats(const QStringList& formats);

// General package from the given formats; contents are looked up by the
// names as given.
void packFormats(QJsonObject& package, const QStringList& formats, const QMimeData* mime);
// General package of the plain text alone (the format list is ignored).
void packPlainText(QJsonObject& package, const QStringList& formats, const QMimeData* mime);
// Image package: the image as PNG, then the given formats.
void packImage(QJsonObject& package, const QStringList& formats, const QMimeData* mime);

// A new GUID in the 38-character upper-case registry form.
QString newGuid();
// True for a GUID text in the registry form: 38 characters, braces around
// 8-4-4-4-12 hexadecimal digits.
bool isGuid(const QString& text);
// Sets "GUID" (replacing an earlier one) and returns the compact UTF-8 JSON.
QByteArray stamp(QJsonObject& package, const QString& guid);
// Compact UTF-8 JSON of a package.
QByteArray serialize(const QJsonObject& package);

// Reading. A missing member or one of another JSON type reads as an empty array.
QJsonArray formatsOf(const QJsonObject& package);
QJsonArray dataOf(const QJsonObject& package);
Kind kindOf(const QJsonObject& package);
// Bytes of data entry `index` (a missing or non-string entry gives empty bytes).
QByteArray dataBytes(const QJsonObject& package, int index);
// The URLs of a URL package as stored (entry 0 of "data", Base64 UTF-8 each).
QList<QUrl> storedUrls(const QJsonObject& package);

// Sets the image of data entry `index` (decoded as PNG) on `mime`. Always
// true; bytes that are no image give a null image.
bool unpackImage(const QJsonObject& package, int index, QMimeData* mime);

// Current local time in the time stamp format.
QString makeTimeStamp();
QString makeTimeStamp(const QDateTime& when);

// Drive layout. `root` is a drive root as the USB watcher reports it, ending
// in a separator ("E:\" or "/media/alice/VDRIVE/"); `sep` is the separator of
// that root's system.
QString metaFilePath(const QString& root);
QString generalRoot(const QString& root, QChar sep);
QString stampedRoot(const QString& root, const QString& timeStamp, QChar sep);

// Copy side: the stored URL of source `path` copied into `stampedRoot` on the
// drive `root`; `sep` separates the pieces of `path`.
QUrl toVirtualUrl(const QString& stampedRoot, const QString& root, const QString& path, QChar sep);
// Paste side: the local file URL of a stored URL on the drive `localRoot`.
QUrl fromVirtualUrl(const QUrl& stored, const QString& localRoot);

} // namespace ClipboardPackage
