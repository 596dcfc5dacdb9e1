#include "engine/paste/formatallowlist.h"

#include <QSet>

namespace FormatAllowList {
namespace {
// Text formats: the MIME types, the X11 selection targets and the Windows
// clipboard format names (as a package stores them) of plain, HTML and
// rich text. Compared without letter case, whole names only: a name with
// parameters other than these is another format to the clipboard.
const QSet<QString>& textFormats()
{
    static const QSet<QString> names = {
        QStringLiteral("text/plain"),
        QStringLiteral("text/plain;charset=utf-8"),
        QStringLiteral("text/html"),
        QStringLiteral("text/html;charset=utf-8"),
        QStringLiteral("text/richtext"),
        QStringLiteral("text/rtf"),
        QStringLiteral("application/rtf"),
        QStringLiteral("application/x-qt-richtext"),
        QStringLiteral("text/markdown"),
        QStringLiteral("text/csv"),
        QStringLiteral("text/tab-separated-values"),
        QStringLiteral("utf8_string"),
        QStringLiteral("string"),
        QStringLiteral("text"),
        QStringLiteral("compound_text"),
        QStringLiteral("html format"),
        QStringLiteral("rich text format"),
        QStringLiteral("rich text format without objects"),
        QStringLiteral("rtf as text"),
    };
    return names;
}

// Image formats: raster images only (a vector image can name files).
const QSet<QString>& imageFormats()
{
    static const QSet<QString> names = {
        QStringLiteral("image/png"),  QStringLiteral("image/bmp"), QStringLiteral("image/x-bmp"),
        QStringLiteral("image/jpeg"), QStringLiteral("image/gif"), QStringLiteral("image/tiff"),
        QStringLiteral("png"),        QStringLiteral("jfif"),      QStringLiteral("gif"),
    };
    return names;
}

// True when a text starts with a file-list header ("x-special/...", which
// GNOME's file managers read as files to copy or cut), in any spelling: byte-
// order marks, NUL characters (a UTF-16 spelling) and white space do not hide it.
bool startsAsFileList(const QByteArray& bytes)
{
    QByteArray head = bytes.left(512);
    head.replace('\0', QByteArray());
    head.replace("\xEF\xBB\xBF", QByteArray());
    head.replace("\xFF\xFE", QByteArray());
    head.replace("\xFE\xFF", QByteArray());
    return head.trimmed().toLower().startsWith("x-special/");
}
} // namespace

Verdict judge(const QString& name, const QByteArray& bytes)
{
    const QString lower = name.toLower();
    if (!imageFormats().contains(lower) && !textFormats().contains(lower))
        return Verdict::NotTextOrImage;
    // Checked for images too: a reader that sniffs the content must not
    // find a file list under an image's name either.
    if (startsAsFileList(bytes))
        return Verdict::FileListAsText;
    return Verdict::Allowed;
}

} // namespace FormatAllowList
