// SHA-256 through libcrypto's EVP interface.
#include "platform/sha256.h"

#include <QByteArray>
#include <openssl/evp.h>

// The constructor starts one digest, add() feeds it piece by piece and hexResult() finishes it; a
// null ctx marks failed setup, so add() does nothing and hexResult() returns a null string.
struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    m_state->ctx = EVP_MD_CTX_new();
    if (m_state->ctx && EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(m_state->ctx);
        m_state->ctx = nullptr;
    }
}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, qint64 size)
{
    // A negative size would become a huge size_t in the cast.
    if (m_state->ctx && size > 0)
        EVP_DigestUpdate(m_state->ctx, data, static_cast<size_t>(size));
}

QString Sha256::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_state->ctx || EVP_DigestFinal_ex(m_state->ctx, digest, &length) != 1)
        return QString();
    // SHA-256 sets length to 32, giving 64 lower-case hex digits.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}
