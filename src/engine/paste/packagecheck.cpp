#include "engine/paste/packagecheck.h"
#include "engine/clipboardpackage.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonArray>
#include <QSet>

namespace PackageCheck {
namespace {
const char kTooManyFormats[] = "the package names %1 formats (at most %2 are taken)";
const char kTooManyUrls[] = "the package names more than %1 distinct locations";
const char kNoImage[] = "the image data is no readable image";
const char kImageTooLarge[] = "the image is %1 x %2 pixels (at most %3 pixels are taken)";
} // namespace

QString problem(const QJsonObject& package)
{
    const int formats = ClipboardPackage::formatsOf(package).size();
    const int data = ClipboardPackage::dataOf(package).size();
    const int count = qMax(formats, data);
    if (count > kMaxFormats)
        return QString::fromLatin1(kTooManyFormats).arg(count).arg(kMaxFormats);
    return urlProblem(package);
}

QString urlProblem(const QJsonObject& package)
{
    QSet<QString> distinct;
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
    if (size.width() > kMaxImageSide || size.height() > kMaxImageSide ||
        qint64(size.width()) * size.height() > kMaxImagePixels)
        return QString::fromLatin1(kImageTooLarge).arg(size.width()).arg(size.height()).arg(kMaxImagePixels);
    return QString();
}

} // namespace PackageCheck
