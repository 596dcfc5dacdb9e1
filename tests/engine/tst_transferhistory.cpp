// Reading the transfer record back: a hand-made record and its older file
// with good lines among broken ones, read newest first, filtered, bounded.
#include "engine/record/transferhistory.h"
#include "engine/record/transferrecord.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>

namespace {

QByteArray line(int n, const char* direction)
{
    return QByteArrayLiteral("{\"time\":\"2026-12-01T10:00:") + QByteArray::number(10 + n % 50) +
           QByteArrayLiteral(".125Z\",\"direction\":\"") + direction + QByteArrayLiteral("\",\"medium\":\"drive\",") +
           QByteArrayLiteral("\"guid\":\"g") + QByteArray::number(n) + QByteArrayLiteral("\",\"size\":") +
           QByteArray::number(n) + QByteArrayLiteral("}\n");
}

// Record text is written with ' for " to keep the tables readable.
QByteArray json(QByteArray text)
{
    return text.replace('\'', '"');
}

bool write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(json(data)) == data.size();
}

QStringList guids(const QVector<TransferEntry>& entries)
{
    QStringList out;
    for (const TransferEntry& e : entries)
        out << e.guid;
    return out;
}

} // namespace

using Filter = TransferHistory::Filter;
Q_DECLARE_METATYPE(Filter)

class TestTransferHistory : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString record() const { return m_dir.path() + QStringLiteral("/transfers.jsonl"); }

private slots:
    void init()
    {
        QFile::remove(record());
        QFile::remove(TransferRecord::olderPath(record()));
    }

    // Lines that are entries and lines that are not; members of the wrong
    // type are left at their defaults and keep the entry.
    void parseLine_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("isEntry");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QStringList>("formats");
        QTest::addColumn<QStringList>("paths"); // of the files; empty: not a file package
        QTest::addColumn<bool>("verified");

        const QStringList text{QStringLiteral("text/plain")};
        const QStringList none;
        const auto bad = [&](const char* name, const char* line) {
            QTest::newRow(name) << QByteArray(line) << false << qint64(0) << none << none << false;
        };
        QTest::newRow("refused file package")
            << QByteArray("{'time':'2026-12-01T10:00:00.250Z','direction':'refused','medium':'serial',"
                          "'guid':'abc','formats':['text/plain'],'size':42,'reason':'direction policy',"
                          "'files':[{'path':'a/b.txt','size':3,'sha256':'00'},{'size':1},'x'],'verified':true}")
            << true << qint64(42) << text << QStringList{QStringLiteral("a/b.txt")} << true;
        QTest::newRow("wrong member types")
            << QByteArray("{'time':'2026-12-01T10:00:00.250Z','direction':'sent','medium':'drive','size':'42',"
                          "'formats':['text/plain',7,null],'files':{'path':'a'},'verified':'yes','guid':5}")
            << true << qint64(0) << text << none << false;
        QTest::newRow("negative size")
            << QByteArray("{'time':'2026-12-01T10:00:00Z','direction':'sent','medium':'drive','size':-5}") << true
            << qint64(0) << none << none << false;
        // Beyond the range of qint64: held at its largest value, not converted
        // past it (undefined).
        QTest::newRow("size beyond 64 bits")
            << QByteArray("{'time':'2026-12-01T10:00:00Z','direction':'sent','medium':'drive','size':1e300}") << true
            << std::numeric_limits<qint64>::max() << none << none << false;
        bad("no time", "{'direction':'sent','medium':'drive'}");
        bad("time not a date", "{'time':'yesterday','direction':'sent','medium':'drive'}");
        bad("time a number", "{'time':1733047200,'direction':'sent','medium':'drive'}");
        bad("no direction", "{'time':'2026-12-01T10:00:00.250Z','medium':'drive'}");
        bad("unknown direction", "{'time':'2026-12-01T10:00:00.250Z','direction':'lost','medium':'drive'}");
        bad("unknown medium", "{'time':'2026-12-01T10:00:00.250Z','direction':'sent','medium':'floppy'}");
        bad("torn", "{'time':'2026-12-01T10:00:00.250Z','direction':'sent','medium':'dr");
        bad("array", "[{'time':'2026-12-01T10:00:00.250Z','direction':'sent','medium':'drive'}]");
        bad("garbage", "\x01\xff not json");
    }
    void parseLine()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, isEntry);
        TransferEntry e;
        QCOMPARE(TransferHistory::parseLine(json(text), &e), isEntry);
        if (!isEntry)
            return;
        QFETCH(qint64, size);
        QFETCH(QStringList, formats);
        QFETCH(QStringList, paths);
        QFETCH(bool, verified);
        QCOMPARE(e.size, size);
        QCOMPARE(e.formats, formats);
        QCOMPARE(e.isFilePackage, !paths.isEmpty());
        QStringList read;
        for (const TransferFile& f : qAsConst(e.files))
            read << f.path;
        QCOMPARE(read, paths);
        QCOMPARE(e.verified, verified);
        QCOMPARE(e.time.timeSpec(), Qt::UTC);
    }

    // What the record writes is read back whole.
    void readsWhatTheRecordWrites()
    {
        TransferEntry written;
        written.time = QDateTime(QDate(2026, 12, 1), QTime(9, 0, 0, 250), Qt::UTC);
        written.direction = TransferEntry::RECEIVED;
        written.medium = TransferEntry::SERIAL;
        written.guid = QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}");
        written.formats = QStringList{QStringLiteral("text/uri-list")};
        written.size = 5000000000;
        written.isFilePackage = true;
        written.files = {{QStringLiteral("dir/a.txt"), 3, QStringLiteral("ab")}, {QStringLiteral("b.bin"), 0, {}}};
        written.verified = true;
        written.reason = QStringLiteral("b.bin: integrity mismatch");
        TransferEntry e;
        QVERIFY(TransferHistory::parseLine(TransferRecord::toLine(written), &e));
        QCOMPARE(e.time, written.time);
        QCOMPARE(e.direction, written.direction);
        QCOMPARE(e.medium, written.medium);
        QCOMPARE(e.guid, written.guid);
        QCOMPARE(e.formats, written.formats);
        QCOMPARE(e.size, written.size);
        QVERIFY(e.isFilePackage);
        QCOMPARE(e.files.size(), 2);
        QCOMPARE(e.files.at(0).path, QStringLiteral("dir/a.txt"));
        QCOMPARE(e.files.at(0).size, qint64(3));
        QCOMPARE(e.files.at(0).sha256, QStringLiteral("ab"));
        QCOMPARE(e.files.at(1).path, QStringLiteral("b.bin"));
        QCOMPARE(e.verified, true);
        QCOMPARE(e.reason, written.reason);
    }

    // The record and its older file, with broken lines among good ones:
    // newest first across both files, the broken ones skipped, then filtered.
    void readBothFilesFiltered_data()
    {
        QTest::addColumn<Filter>("filter");
        QTest::addColumn<QStringList>("expected");
        const auto l = [](const char* s) { return QString::fromLatin1(s).split(QLatin1Char(' ')); };
        QTest::newRow("all") << Filter::All << l("g6 g5 g4 g3 g2 g1");
        QTest::newRow("sent") << Filter::Sent << l("g5 g2 g1");
        QTest::newRow("received") << Filter::Received << l("g6 g3");
        QTest::newRow("refused") << Filter::Refused << l("g4");
    }
    void readBothFilesFiltered()
    {
        QFETCH(Filter, filter);
        QFETCH(QStringList, expected);
        QVERIFY(write(TransferRecord::olderPath(record()),
                      line(1, "sent") + "garbage\n" + line(2, "sent") + "\n\n" + line(3, "received")));
        QVERIFY(write(record(), line(4, "refused") +
                                    "{'time':5,'direction':'sent'}"
                                    "\n" +
                                    line(5, "sent") + "[1,2]\n" + line(6, "received") +
                                    "{'time':'2026-12-01T10:00:00.250Z','direction':'sent','guid':'g7"));
        QCOMPARE(guids(TransferHistory::read(record(), filter)), expected);
    }

    void missingFiles()
    {
        QVERIFY(TransferHistory::read(record(), Filter::All).isEmpty());
        // Only the older file: a rotation just happened.
        QVERIFY(write(TransferRecord::olderPath(record()), line(1, "sent")));
        QCOMPARE(guids(TransferHistory::read(record(), Filter::All)), QStringList{QStringLiteral("g1")});
    }

    // Lines across the boundaries of the pieces read, the entry bound met in
    // the first file, an overlong line skipped, the scan bound.
    void bounds()
    {
        QByteArray current;
        for (int i = 1000; i < 4000; ++i)
            current += line(i, "sent");
        // A long line (a file package of many files) over several pieces.
        QByteArray many =
            "{'time':'2026-12-01T10:00:00.250Z','direction':'received','medium':'drive','guid':'many','files':[";
        for (int i = 0; i < 15000; ++i)
            many.append("{'path':'f").append(QByteArray::number(i)).append("'},");
        many += "{'path':'last'}]}\n";
        QVERIFY(many.size() > 3 * 64 * 1024);
        QVERIFY(write(record(), current + many + line(4000, "sent")));
        QVERIFY(write(TransferRecord::olderPath(record()), line(1, "sent")));

        TransferHistory::Limits big;
        big.entries = 10000;
        const QVector<TransferEntry> all = TransferHistory::read(record(), Filter::All, big);
        QCOMPARE(all.size(), 3000 + 3);
        QCOMPARE(all.at(0).guid, QStringLiteral("g4000"));
        QCOMPARE(all.at(1).files.size(), 15001);
        QCOMPARE(all.at(1).files.last().path, QStringLiteral("last"));
        for (int i = 2; i < all.size() - 1; ++i)
            QCOMPARE(all.at(i).size, qint64(4000 + 1 - i));
        QCOMPARE(all.last().guid, QStringLiteral("g1"));

        // The entry bound: the newest ones, the older file not reached.
        TransferHistory::Limits few;
        few.entries = 3;
        QCOMPARE(guids(TransferHistory::read(record(), Filter::All, few)),
                 (QStringList{QStringLiteral("g4000"), QStringLiteral("many"), QStringLiteral("g3999")}));
        QCOMPARE(TransferHistory::read(record(), Filter::All).size(), 1000);

        // A line over the line bound is skipped, its neighbours kept.
        TransferHistory::Limits shortLines = big;
        shortLines.lineBytes = 100 * 1024;
        const QVector<TransferEntry> skipped = TransferHistory::read(record(), Filter::All, shortLines);
        QCOMPARE(skipped.size(), 3000 + 2);
        QCOMPARE(skipped.at(1).guid, QStringLiteral("g3999"));

        // The scan bound: only the lines wholly inside the last bytes; the
        // one it cuts is dropped, and the older file is read on its own bound.
        TransferHistory::Limits tail = big;
        tail.scanBytes = line(4000, "sent").size() + 10;
        QCOMPARE(guids(TransferHistory::read(record(), Filter::All, tail)),
                 (QStringList{QStringLiteral("g4000"), QStringLiteral("g1")}));
    }
};

QTEST_MAIN(TestTransferHistory)
#include "tst_transferhistory.moc"
