// Copying inside the system and hashing the target read back, as a large
// file copied onto the drive's own file system is: exact bytes, nothing
// written where the system cannot copy so, and a digest only of bytes that
// were read back whole.
#include "engine/copy/readbackhasher.h"
#include "platform/rangecopy.h"
#include "testsupport/files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {
using testsupport::pattern;
using testsupport::readAll;
using testsupport::writeFile;

QString sha256(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

const qint64 kStep = 4 << 20;

// The file handles this process holds.
int openHandles()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
}
} // namespace

class TestReadBackHasher : public QObject {
    Q_OBJECT
private slots:
    void copiesInsideOneFileSystem();
    void copiesNothingAcrossFileSystems();
    void hashesWhatIsPublished();
    void noDigestOfBytesNotReadBack();
    void droppedFileLeavesNothingBehind();
};

void TestReadBackHasher::copiesInsideOneFileSystem()
{
    QTemporaryDir dir;
    const QByteArray data = pattern(2 * kStep + 3, 1);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("in")), data));
    QFile in(dir.filePath(QStringLiteral("in")));
    QFile out(dir.filePath(QStringLiteral("out")));
    QVERIFY(in.open(QIODevice::ReadOnly));
    QVERIFY(out.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered));
    // In steps, each at the offset the one before ended: fewer than asked
    // only at the end, then nothing more.
    const qint64 expected[] = {kStep, kStep, 3, 0};
    qint64 offset = 0;
    for (qint64 want : expected) {
        qint64 copied = -1;
        QCOMPARE(RangeCopy::copy(in, out, offset, kStep, &copied, nullptr), RangeCopy::Outcome::Copied);
        QCOMPARE(copied, want);
        offset += copied;
    }
    QCOMPARE(in.pos(), qint64(0));
    QCOMPARE(out.pos(), qint64(0));
    out.close();
    QCOMPARE(readAll(out.fileName()), data);
}

void TestReadBackHasher::copiesNothingAcrossFileSystems()
{
    QTemporaryDir dir;
    QTemporaryDir other(QStringLiteral("/dev/shm/zo-readback-XXXXXX"));
    if (!other.isValid() || QStorageInfo(other.path()).rootPath() == QStorageInfo(dir.path()).rootPath())
        QSKIP("no second file system at /dev/shm");
    QVERIFY(writeFile(dir.filePath(QStringLiteral("in")), pattern(kStep + 1, 2)));
    QFile in(dir.filePath(QStringLiteral("in")));
    QFile out(other.filePath(QStringLiteral("out")));
    QVERIFY(in.open(QIODevice::ReadOnly));
    QVERIFY(out.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered));
    qint64 copied = -1;
    QCOMPARE(RangeCopy::copy(in, out, 0, kStep, &copied, nullptr), RangeCopy::Outcome::Unsupported);
    QCOMPARE(copied, qint64(0));
    QCOMPARE(out.size(), qint64(0));
}

void TestReadBackHasher::hashesWhatIsPublished()
{
    // The target grows while the hasher reads it; the reader stays valid
    // once the target is closed.
    QTemporaryDir dir;
    const QByteArray data = pattern(3 * kStep + 11, 3);
    QFile out(dir.filePath(QStringLiteral("out")));
    QVERIFY(out.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered));
    ReadBackHasher hasher;
    hasher.begin(RangeCopy::Reader::open(out));
    QVERIFY(hasher.inHand());
    const qint64 cuts[] = {5, kStep - 1, 2 * kStep + 7, data.size()};
    qint64 written = 0;
    for (qint64 cut : cuts) {
        QCOMPARE(out.write(data.constData() + written, cut - written), cut - written);
        written = cut;
        hasher.publish(written);
    }
    out.close();
    QCOMPARE(hasher.result(), sha256(data));
    QVERIFY(!hasher.inHand());
}

void TestReadBackHasher::noDigestOfBytesNotReadBack()
{
    // More published than the file holds (it was cut short behind the
    // copy's back): no digest, and the hasher serves the next file.
    QTemporaryDir dir;
    const QByteArray shortData = pattern(kStep / 2, 4);
    const QByteArray next = pattern(kStep + 9, 5);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("short")), shortData));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("next")), next));
    QFile a(dir.filePath(QStringLiteral("short")));
    QFile b(dir.filePath(QStringLiteral("next")));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    ReadBackHasher hasher;
    hasher.begin(RangeCopy::Reader::open(a));
    hasher.publish(kStep);
    QCOMPARE(hasher.result(), QString());
    hasher.begin(RangeCopy::Reader::open(b));
    hasher.publish(next.size());
    QCOMPARE(hasher.result(), sha256(next));
}

void TestReadBackHasher::droppedFileLeavesNothingBehind()
{
    // A file dropped while being hashed: the next file's digest has none of
    // its bytes.
    QTemporaryDir dir;
    const QByteArray big = pattern(8 * kStep, 6);
    const QByteArray next = pattern(2 * kStep + 1, 7);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("big")), big));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("next")), next));
    QFile a(dir.filePath(QStringLiteral("big")));
    QFile b(dir.filePath(QStringLiteral("next")));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    ReadBackHasher hasher;
    hasher.begin(RangeCopy::Reader::open(a));
    hasher.publish(big.size());
    hasher.cancel();
    QVERIFY(!hasher.inHand());
    hasher.begin(RangeCopy::Reader::open(b));
    hasher.publish(kStep);
    hasher.publish(next.size());
    QCOMPARE(hasher.result(), sha256(next));
    // A file in hand when the hasher ends is dropped, and its reader (a
    // handle of its own) is let go.
    const int before = openHandles();
    {
        ReadBackHasher last;
        last.begin(RangeCopy::Reader::open(a));
        QCOMPARE(openHandles(), before + 1);
        QVERIFY(last.inHand());
        last.publish(big.size());
    }
    QCOMPARE(openHandles(), before);
}

QTEST_GUILESS_MAIN(TestReadBackHasher)
#include "tst_readbackhasher.moc"
