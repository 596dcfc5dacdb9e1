// SHA-256 through CNG (BCrypt): the system's own implementation, which uses
// the CPU's SHA instructions where it has them.
#include "platform/sha256.h"

#include <QByteArray>

#include <windows.h>

#include <bcrypt.h>

namespace {
constexpr ULONG kDigestBytes = 32;

bool succeeded(NTSTATUS status)
{
    return status >= 0;
}
} // namespace

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool failed = false;

    ~State()
    {
        if (hash)
            BCryptDestroyHash(hash);
        if (algorithm)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    // The hash object lives in memory CNG allocates itself (no buffer given).
    s.failed = !succeeded(BCryptOpenAlgorithmProvider(&s.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
               !succeeded(BCryptCreateHash(s.algorithm, &s.hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, qint64 size)
{
    State& s = *m_state;
    // BCryptHashData takes at most a ULONG of bytes per call.
    constexpr qint64 kMaxPiece = qint64(1) << 30;
    while (!s.failed && size > 0) {
        const ULONG piece = static_cast<ULONG>(size < kMaxPiece ? size : kMaxPiece);
        auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data));
        s.failed = !succeeded(BCryptHashData(s.hash, bytes, piece, 0));
        data += piece;
        size -= piece;
    }
}

QString Sha256::hexResult()
{
    State& s = *m_state;
    unsigned char digest[kDigestBytes];
    if (s.failed || !s.hash || !succeeded(BCryptFinishHash(s.hash, digest, kDigestBytes, 0)))
        return QString();
    s.failed = true; // the hash is finished: nothing more goes in
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(kDigestBytes)).toHex());
}
