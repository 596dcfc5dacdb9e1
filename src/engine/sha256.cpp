/*
 * Computes SHA-256 digests with OpenSSL's EVP functions, from pieces passed to add() or from a
 * whole file, and gives them as lower-case hex. A missing context or an unreadable file yields an
 * empty string.
 */
#include "engine/sha256.h"

#include <QByteArray>
#include <QFile>
#include <openssl/evp.h>

namespace {
// Read size of ofFile: large enough that the system reads ahead in long runs.
constexpr qint64 kReadSize = qint64(1) << 20;
constexpr int kDigestHexLength = 64;
} // namespace

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new())
{
    if (m_ctx)
        EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr);
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_ctx);
}

void Sha256::add(const char* data, qint64 size)
{
    if (m_ctx && size > 0)
        EVP_DigestUpdate(m_ctx, data, static_cast<size_t>(size));
}

// Finalises the context, so it is called once, after the last add().
QString Sha256::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_ctx || EVP_DigestFinal_ex(m_ctx, digest, &length) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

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
    // read() gives 0 at the end and -1 on an error. A file read only in part gets no digest, and
    // the caller's size stays untouched.
    if (got < 0)
        return QString();
    if (size)
        *size = total;
    return hash.hexResult();
}

bool Sha256::isDigest(const QString& text)
{
    // 32 bytes make 64 hex digits. Upper-case digits are refused, matching what hexResult()
    // writes.
    if (text.size() != kDigestHexLength)
        return false;
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}
