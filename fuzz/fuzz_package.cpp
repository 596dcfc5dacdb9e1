// Fuzz target: a package as the serial port hands it over, through the
// checks of a paste to the content the clipboard would get, in memory and
// on one thread, so that it runs many times faster than the engine's whole
// paste (fuzz_paste, which adds the drive and its files).
//
// Checked on every input: a package is unpacked only when its GUID has the
// 38-character form and it is within the bounds of a paste; what it hands
// over carries the own marker, only text and raster image formats (and no
// text that a file manager reads as a list of files), no file
// URL (a package from the serial port has no drive to hold files), and no
// file in the report; unpacking it again gives the same content; its record
// entry names its GUID, no negative size and at most the formats a line
// keeps, and its line is one line.
#include "engine/clipboardpackage.h"
#include "engine/fileallowance.h"
#include "engine/paste/packagecheck.h"
#include "engine/paste/packageunpacker.h"
#include "engine/record/transferlog.h"
#include "engine/record/transferrecord.h"
#include "fuzzsupport.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QMimeData>
#include <QSet>
#include <cstdint>

using namespace ClipboardPackage;

namespace {
FileAllowance* filters = nullptr;

// A format that is not plain text, rich text or a raster image, or a text
// that file managers take as local files to copy or move (its first line,
// in any spelling, is the file-list header).
bool listsFiles(const QString& format, const QByteArray& bytes)
{
    static const QSet<QString> names = {
        QStringLiteral("utf8_string"),   QStringLiteral("string"),      QStringLiteral("text"),
        QStringLiteral("compound_text"), QStringLiteral("html format"), QStringLiteral("rich text format"),
        QStringLiteral("png"),           QStringLiteral("jfif"),        QStringLiteral("gif")};
    const QString lower = format.toLower();
    const bool text = (lower.startsWith(QLatin1String("text/")) && !lower.contains(QLatin1String("uri")) &&
                       !lower.contains(QLatin1String("url"))) ||
                      lower.startsWith(QLatin1String("image/")) || lower.contains(QLatin1String("rtf")) ||
                      lower.contains(QLatin1String("rich")) || names.contains(lower);
    if (!text || lower.contains(QLatin1String("svg")))
        return true;
    QByteArray head = bytes.left(512);
    head.replace('\0', QByteArray());
    head.replace("\xEF\xBB\xBF", QByteArray());
    head.replace("\xFF\xFE", QByteArray());
    head.replace("\xFE\xFF", QByteArray());
    return head.trimmed().toLower().startsWith("x-special/");
}

bool sameContent(const PackageUnpacker::Content& a, const PackageUnpacker::Content& b)
{
    return a.formats == b.formats && a.urls == b.urls && a.image == b.image;
}

void checkEntry(const QJsonObject& package, const QString& guid)
{
    const TransferEntry entry = TransferLog::describe(package);
    if (entry.guid != guid)
        FuzzSupport::fail("record entry", QStringLiteral("names GUID %1").arg(entry.guid));
    if (entry.size < 0 || entry.formats.size() > TransferLog::kMaxFormats)
        FuzzSupport::fail("record entry",
                          QStringLiteral("size %1, %2 formats").arg(entry.size).arg(entry.formats.size()));
    if (TransferRecord::toLine(entry).contains('\n'))
        FuzzSupport::fail("record entry", QStringLiteral("its line holds a line feed"));
}

void checkContent(const PackageUnpacker::Content& content, const PackageUnpacker::PasteReport& report)
{
    bool marker = false;
    for (const auto& f : content.formats) {
        marker = marker || f.first == OWN_MARKER_FORMAT;
        if (f.first != OWN_MARKER_FORMAT && listsFiles(f.first, f.second))
            FuzzSupport::fail("pasted package hands over files", f.first);
    }
    if (!marker)
        FuzzSupport::fail("pasted package", QStringLiteral("no own marker"));
    for (const QUrl& url : content.urls) {
        if (url.isLocalFile() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
            FuzzSupport::fail("serial package hands over a file", url.toString());
    }
    if (!report.files.isEmpty())
        FuzzSupport::fail("serial package", QStringLiteral("reports %1 files").arg(report.files.size()));
    QMimeData mime;
    PackageUnpacker::fill(content, &mime);
    if (!mime.hasFormat(OWN_MARKER_FORMAT))
        FuzzSupport::fail("clipboard data", QStringLiteral("no own marker"));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    FuzzSupport::silenceLogs();
    static QGuiApplication app(*argc, *argv);
    filters = new FileAllowance;
    filters->loadFilterSets(QString());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // As the paste reads the serial port's buffer: up to the first NUL, as
    // UTF-8 text.
    const QByteArray received(reinterpret_cast<const char*>(data), int(size));
    const int end = received.indexOf('\0');
    const QByteArray text = QString::fromUtf8(end < 0 ? received : received.left(end)).toUtf8();
    // A package naming a member twice is refused before it is parsed.
    QString twice;
    if (PackageCheck::duplicateMember(text, &twice))
        return 0;
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (!doc.isObject())
        return 0;
    const QJsonObject package = doc.object();
    const QString guid = package.value(KEY_GUID).toString();
    if (!isGuid(guid))
        return 0;
    if (guid.size() != 38)
        FuzzSupport::fail("GUID", QStringLiteral("taken with %1 characters").arg(guid.size()));
    checkEntry(package, guid);
    if (!PackageUnpacker::withinBounds(package))
        return 0;
    PackageUnpacker::Content content;
    PackageUnpacker::PasteReport report;
    if (!PackageUnpacker::unpack(package, QString(), *filters, &content, &report))
        return 0;
    checkContent(content, report);
    PackageUnpacker::Content again;
    PackageUnpacker::unpack(package, QString(), *filters, &again);
    if (!sameContent(content, again))
        FuzzSupport::fail("unpack", QStringLiteral("a second unpack differs"));
    return 0;
}
