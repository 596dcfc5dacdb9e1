// The FAT32 drive of the tests (FatImage: an image mounted through fusefat)
// and the durability calls on it.
#include "platform/durability.h"
#include "testsupport/fatimage.h"
#include "testsupport/skipprogram.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <thread>

namespace {
// Byte i is seed + i * 31 + i / 512, cut to a char. The first two terms alone repeat after 256
// bytes, so a block read back from the wrong place could look right; the third moves on by one per
// 512 bytes. With seed 'd', byte 0 is 'd' and byte 512 is 'e', because 512 * 31 is a multiple of
// 256.
QByteArray pattern(int size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i * 31 + (i >> 9));
    return b;
}

// NewOnly makes the open fail on a name that exists, so false means a taken name, a refused name
// or a short write. The destructor closes the file before the caller goes on to sync, rename or
// read it.
bool writeNew(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened gives a marker text and not an empty array, so a comparison tells
// it from an empty file.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}
} // namespace

class TestFatImage : public QObject {
    Q_OBJECT
private slots:
    // Written, flushed, replaced, unmounted while busy, mounted again: every
    // byte is still there and the FAT is consistent.
    void durableDataSurvivesRemount()
    {
        FatImage fat;
        const FatImage::Status status = fat.create(64 << 20);
        if (status == FatImage::Unavailable)
            ZO_SKIP_PROGRAM(fat.reason());
        QVERIFY2(status == FatImage::Mounted, qPrintable(fat.reason()));
        QVERIFY(fat.isMounted());

        const QString root = fat.mountPoint();
        const QString folder = root + QStringLiteral("/storage");
        QVERIFY(QDir().mkdir(folder));
        // 307217 bytes: 600 blocks of 512 and 17 more, so the last block is only partly used and
        // the exact length is tested too.
        const QByteArray data = pattern(300 * 1024 + 17, 'd');
        const QByteArray small = pattern(1000, 's');
        QVERIFY(writeNew(folder + QStringLiteral("/data.bin"), data));
        QVERIFY(writeNew(folder + QStringLiteral("/small.txt"), small));
        QString why;
        QVERIFY2(Durability::syncFile(folder + QStringLiteral("/data.bin"), &why), qPrintable(why));
        // The sync before this one is for the bytes of data.bin, this one for the folder's
        // entries. small.txt has no file sync of its own and is left to the sync of the whole file
        // system.
        QVERIFY2(Durability::syncFolder(folder, &why), qPrintable(why));
        QVERIFY2(Durability::syncFileSystem(root, &why), qPrintable(why));

        // A longer file replaced by a shorter one: the shorter one, whole.
        const QByteArray oldMeta = pattern(9000, 'o');
        const QByteArray newMeta = pattern(700, 'n');
        QVERIFY(writeNew(root + QStringLiteral("/meta.json"), oldMeta));
        QVERIFY(writeNew(root + QStringLiteral("/meta.json.tmp"), newMeta));
        QVERIFY2(
            Durability::replaceFile(root + QStringLiteral("/meta.json.tmp"), root + QStringLiteral("/meta.json"), &why),
            qPrintable(why));
        QVERIFY(!QFile::exists(root + QStringLiteral("/meta.json.tmp")));
        QCOMPARE(readAll(root + QStringLiteral("/meta.json")), newMeta);

        // Busy while a file is open: the unmount waits for its close.
        QFile open(folder + QStringLiteral("/small.txt"));
        QVERIFY(open.open(QIODevice::ReadOnly));
        std::thread closer([&open] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            open.close();
        });
        // The result is kept and the thread joined before it is checked: a failing QVERIFY2
        // returns from the function, and destroying a thread that is still joinable ends the
        // program.
        const bool unmounted = fat.unmount();
        closer.join();
        QVERIFY2(unmounted, qPrintable(fat.reason()));
        QVERIFY(!fat.isMounted());
        // The path now leads into the bare mount folder, so a file found here would have been
        // written beside the image and not into it.
        QVERIFY(!QFile::exists(folder + QStringLiteral("/data.bin")));
        const QString fsck = fat.check();
        QVERIFY2(fsck.isEmpty(), qPrintable(fsck));

        // root and folder were built before the unmount, so the image has to come back at the same
        // mount point.
        QCOMPARE(fat.mount(), FatImage::Mounted);
        QCOMPARE(readAll(folder + QStringLiteral("/data.bin")), data);
        QCOMPARE(readAll(folder + QStringLiteral("/small.txt")), small);
        QCOMPARE(readAll(root + QStringLiteral("/meta.json")), newMeta);
        QCOMPARE(QDir(root).entryList(QDir::Files), QStringList{QStringLiteral("meta.json")});
    }

    // What FAT cannot hold is refused by the file system itself, and names
    // that differ only in case are one file: the checks of the copy rely on
    // both.
    void namesAsFatHasThem()
    {
        FatImage fat;
        const FatImage::Status status = fat.create(40 << 20);
        if (status == FatImage::Unavailable)
            ZO_SKIP_PROGRAM(fat.reason());
        QVERIFY2(status == FatImage::Mounted, qPrintable(fat.reason()));
        const QString root = fat.mountPoint();

        const QStringList refused{QStringLiteral("a:b.txt"),
                                  QStringLiteral("a*b.txt"),
                                  QStringLiteral("a?b.txt"),
                                  QStringLiteral("a<b.txt"),
                                  QStringLiteral("a>b.txt"),
                                  QStringLiteral("a|b.txt"),
                                  QStringLiteral("a\"b.txt"),
                                  QStringLiteral("a\\b.txt"),
                                  QStringLiteral("a") + QChar(1) + QStringLiteral("b.txt"),
                                  QString(256, QLatin1Char('n'))};
        for (const QString& name : refused) {
            // The image is new and the names differ, so the open fails because of the name, not
            // because the file exists.
            QFile f(root + QLatin1Char('/') + name);
            QVERIFY2(!f.open(QIODevice::WriteOnly | QIODevice::NewOnly), qPrintable(name));
        }
        // 255 characters fit; the 256 of the last refused name are one too many.
        QVERIFY(writeNew(root + QLatin1Char('/') + QString(255, QLatin1Char('n')), "longest name"));

        QVERIFY(writeNew(root + QStringLiteral("/Report.txt"), "upper"));
        QVERIFY(QFile::exists(root + QStringLiteral("/report.TXT")));
        // NewOnly finds Report.txt under the other spelling and fails; the text read next is still
        // "upper", so nothing was overwritten.
        QVERIFY(!writeNew(root + QStringLiteral("/report.txt"), "lower"));
        QCOMPARE(readAll(root + QStringLiteral("/REPORT.txt")), QByteArray("upper"));
        QVERIFY(QDir().mkdir(root + QStringLiteral("/Photos")));
        QVERIFY(!QDir().mkdir(root + QStringLiteral("/photos")));
        // Names keep the case they were made with. The sort goes by character code, so the
        // capitals P and R come before the n.
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{QStringLiteral("Photos"), QStringLiteral("Report.txt"), QString(255, QLatin1Char('n'))}));
    }
};

ZO_TEST_GUILESS_MAIN(TestFatImage)
#include "tst_fatimage.moc"
