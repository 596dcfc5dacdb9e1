#pragma once
#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace testsupport {

// A valid PNG that announces width x height pixels: a real 1 x 1 image
// whose header says otherwise. Readers that look at the header see the
// large size without anything to decode.
inline QByteArray pngAnnouncing(quint32 width, quint32 height)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(1, 1, QImage::Format_RGB32).save(&buffer, "PNG");
    const auto put = [&png](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char((v >> (24 - 8 * i)) & 0xff);
    };
    put(16, width);
    put(20, height);
    // CRC-32 of the header chunk: its type and its 13 data bytes.
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : png.mid(12, 17)) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put(29, ~crc);
    return png;
}

} // namespace testsupport
