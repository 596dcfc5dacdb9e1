#pragma once
// SHA-256 of data fed in pieces, through the system's own cryptography
// (libcrypto on Linux, CNG on Windows): both use the CPU's SHA instructions
// where it has them, several times the speed of a portable implementation,
// so that hashing never slows a copy down.
#include <QString>
#include <memory>

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, qint64 size);
    // The digest in lower-case hex (64 characters); ends the hash. Empty when
    // the system's hash failed.
    QString hexResult();

    // Digest of a whole file in lower-case hex, read once from start to end;
    // empty when it cannot be read whole. `size` receives the bytes read.
    static QString ofFile(const QString& path, qint64* size = nullptr);
    // True when `text` has the form of a digest: 64 lower-case hex digits.
    static bool isDigest(const QString& text);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
