/*
 * Judges an arriving package by its JSON text, its list sizes and its image header, so that
 * oversized or ambiguous input is turned down before costly decoding. duplicateMember works on the
 * raw bytes, because a parsed QJsonObject can no longer show that a name came twice; problem and
 * urlProblem count entries of the parsed package, and imageProblem asks the image reader for the
 * size alone. The functions share no state, and a returned text is empty when nothing is wrong.
 */
#include "engine/paste/packagecheck.h"
#include "engine/clipboardpackage.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QVector>

namespace PackageCheck {
namespace {
const char kTooManyFormats[] = "the package names %1 formats (at most %2 are taken)";
const char kTooManyUrls[] = "the package names more than %1 distinct locations";
const char kNoImage[] = "the image data is no readable image";
const char kImageTooLarge[] = "the image is %1 x %2 pixels (at most %3 pixels are taken)";

// A JSON string's value, escapes read, from its text with the quotes.
QString stringValue(const QByteArray& quoted)
{
    if (!quoted.contains('\\'))
        return QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
    const QJsonDocument doc = QJsonDocument::fromJson("[" + quoted + "]");
    return doc.array().at(0).toString();
}
} // namespace

bool duplicateMember(const QByteArray& json, QString* name)
{
    // One set of names per open object; arrays hold none (an empty entry).
    struct Level {
        bool object;
        QSet<QString> names;
    };
    QVector<Level> open;
    bool expectName = false;
    const char* p = json.constData();
    const int n = json.size();
    for (int i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '"') {
            const int start = i;
            for (++i; i < n && p[i] != '"'; ++i) {
                if (p[i] == '\\')
                    ++i;
            }
            if (expectName && !open.isEmpty() && open.last().object) {
                const QString member = stringValue(json.mid(start, i - start + 1));
                if (open.last().names.contains(member)) {
                    *name = member;
                    return true;
                }
                open.last().names.insert(member);
            }
            expectName = false;
        } else if (c == '{') {
            open.append(Level{true, {}});
            expectName = true;
        } else if (c == '[') {
            open.append(Level{false, {}});
            expectName = false;
        } else if (c == '}' || c == ']') {
            if (!open.isEmpty())
                open.removeLast();
            expectName = false;
        } else if (c == ',') {
            expectName = !open.isEmpty() && open.last().object;
        }
    }
    return false;
}

QString problem(const QJsonObject& package)
{
    const int formats = ClipboardPackage::formatsOf(package).size();
    const int data = ClipboardPackage::dataOf(package).size();
    // Either list may be the longer one, so the larger size is held against the limit.
    const int count = qMax(formats, data);
    if (count > kMaxFormats)
        return QString::fromLatin1(kTooManyFormats).arg(count).arg(kMaxFormats);
    return urlProblem(package);
}

QString urlProblem(const QJsonObject& package)
{
    QSet<QString> distinct;
    // An entry 0 that is no array yields no locations, as in a text package; entries that are not
    // strings count together as one empty text.
    for (const QJsonValue v : ClipboardPackage::dataOf(package).at(0).toArray()) {
        distinct.insert(v.toString());
        // Stops early: a huge list is not held twice.
        if (distinct.size() > kMaxUrls)
            break;
    }
    if (distinct.size() > kMaxUrls)
        return QString::fromLatin1(kTooManyUrls).arg(kMaxUrls);
    return QString();
}

QString imageProblem(const QByteArray& encoded)
{
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, ClipboardPackage::IMAGE_ENCODING);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return QString::fromLatin1(kNoImage);
    // Both limits are needed: 20000 x 10000 keeps within the longest side, but its 200000000
    // pixels exceed the 134217728 taken.
    if (size.width() > kMaxImageSide || size.height() > kMaxImageSide ||
        qint64(size.width()) * size.height() > kMaxImagePixels)
        return QString::fromLatin1(kImageTooLarge).arg(size.width()).arg(size.height()).arg(kMaxImagePixels);
    return QString();
}

} // namespace PackageCheck
