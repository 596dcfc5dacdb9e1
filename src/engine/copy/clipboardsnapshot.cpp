#include "engine/copy/clipboardsnapshot.h"

#include "engine/clipboardpackage.h"

#include <QBuffer>
#include <QMimeData>
#include <QVariant>

namespace {
// The format under which Qt hands out an image it holds as an object: its
// bytes are an encoding of the image, made when they are asked for.
const char kQtImageFormat[] = "application/x-qt-image";
} // namespace

ClipboardSnapshot ClipboardSnapshot::take(const QMimeData* mime, const QStringList& formats)
{
    ClipboardSnapshot snap;
    snap.formats = formats;
    snap.hasImage = mime->hasImage();
    if (snap.hasImage)
        snap.image = qvariant_cast<QImage>(mime->imageData());
    snap.hasUrls = mime->hasUrls();
    if (snap.hasUrls)
        snap.urls = mime->urls();
    for (const QString& f : formats) {
        // Encoded on the copy thread from the image itself.
        if (snap.hasImage && f == QLatin1String(kQtImageFormat))
            snap.data.append(QByteArray());
        else
            snap.data.append(mime->data(f));
    }
    return snap;
}

std::unique_ptr<QMimeData> ClipboardSnapshot::toMime() const
{
    auto mime = std::make_unique<QMimeData>();
    for (int i = 0; i < formats.size(); ++i) {
        if (!(hasImage && formats.at(i) == QLatin1String(kQtImageFormat)))
            mime->setData(formats.at(i), data.at(i));
    }
    if (hasImage)
        mime->setImageData(image);
    if (hasUrls && !formats.contains(QStringLiteral("text/uri-list")))
        mime->setUrls(urls);
    return mime;
}

qint64 ClipboardSnapshot::contentBytes() const
{
    qint64 total = 0;
    for (const QByteArray& bytes : data)
        total += bytes.size();
    return total;
}

QByteArray ClipboardSnapshot::imageBase64() const
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, ClipboardPackage::IMAGE_ENCODING);
    buffer.close();
    return png.toBase64();
}
