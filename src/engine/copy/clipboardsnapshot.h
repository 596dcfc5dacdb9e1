#pragma once
// What a copy takes of the clipboard, read on the GUI thread (the only
// thread that may read the clipboard): each format's bytes, the image and
// the URLs. The copy thread builds the package from it.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

class QMimeData;

struct ClipboardSnapshot {
    // The content formats, in the clipboard's order.
    QStringList formats;
    // The bytes of each format; the image's own format is left out here
    // and encoded from `image` on the copy thread.
    QList<QByteArray> data;
    bool hasImage = false;
    QImage image;
    bool hasUrls = false;
    QList<QUrl> urls;

    // Reads `formats` of `mime`, its image and its URLs.
    static ClipboardSnapshot take(const QMimeData* mime, const QStringList& formats);
    // A MIME object holding what was taken (for the package functions).
    std::unique_ptr<QMimeData> toMime() const;
    // Base64 of the image encoded as PNG (what an image package holds in
    // data entry 0).
    QByteArray imageBase64() const;
    // Bytes of the formats' contents (what a package holds in Base64).
    qint64 contentBytes() const;
};

Q_DECLARE_METATYPE(ClipboardSnapshot)
