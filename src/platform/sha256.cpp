// The parts of Sha256 that do not depend on the system's hash.
#include "platform/sha256.h"

#include <QByteArray>
#include <QFile>

namespace {
// Read size of ofFile: large enough that the system reads ahead in long runs.
constexpr qint64 kReadSize = qint64(1) << 20;
constexpr int kDigestHexLength = 64;
} // namespace

QString Sha256::ofFile(const QString& path, qint64* size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QString();
    Sha256 hash;
    QByteArray buffer(int(kReadSize), Qt::Uninitialized);
    qint64 total = 0;
    qint64 got = 0;
    while ((got = file.read(buffer.data(), kReadSize)) > 0) {
        hash.add(buffer.constData(), got);
        total += got;
    }
    if (got < 0)
        return QString();
    if (size)
        *size = total;
    return hash.hexResult();
}

bool Sha256::isDigest(const QString& text)
{
    if (text.size() != kDigestHexLength)
        return false;
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}
