// The wire protocol as pure code and its exchanges on a scripted port.
#include "comhandler/serialprotocol.h"
#include "frame/cqtconfigmgr.h"
#include "platform/portenumerator.h"
#include "testsupport/fakeserialdevice.h"
#include "testsupport/tempenv.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

namespace {

// 38 characters with braces and dashes, the length a GUID must have to be accepted from a block.
// In most tests this is the package the host remembers or was told about, and kOtherGuid is the
// one found on the device instead.
const QString kGuid = QStringLiteral("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
const QString kOtherGuid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");

// With the default n this is a whole block, 16 bytes of head and 48 of payload; n = 16 gives the
// head alone, which is all that a request puts on the line. The bytes are copied, so the result
// may outlive the block.
QByteArray bytesOf(const SerialBlock& b, int n = 64)
{
    return QByteArray(b.bytes(), n);
}

// A device answer: the chunk as the host built it (what the device stores).
QByteArray storedChunk(const QString& guid, int count, int index = 0)
{
    SerialBlock b = zeroBlock();
    QVector<SerialBlock> chunks;
    // The GUID block takes one payload of 48 bytes, so count - 1 further payloads give exactly
    // count chunks with no padding. For count = 5 that is 4 * 48 = 192 bytes of 'x' plus 48, or
    // 240 = 5 * 48.
    buildChunks(QByteArray(48 * (count - 1), 'x'), &chunks, guid);
    b = chunks.at(index);
    return bytesOf(b);
}

// A refusal is just the 4 leading bytes of a block, and the 3 in byte 3, the block type, is what
// marks it. No payload or checksum follows, so a reader has to look at the type before it waits
// for another 60 bytes.
QByteArray nack()
{
    return QByteArray::fromHex("40010003");
}

} // namespace

// QtTest runs each private slot as a test, and a slot named X_data fills the table from which X
// runs once a row. Several slots share their name with the free function they test, and inside the
// class the slot hides it, so those calls need the leading "::". The tests build a
// FakeSerialDevice of their own, so no scripted reply carries over from one to the next.
class TestSerialProtocol : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this once before the first test. The config directory is set up before the
    // configuration manager is initialised, and m_env is a member so that it lasts until the last
    // test is done.
    void initTestCase()
    {
        m_env.useConfigDir();
        CQTConfigMgr::instance().init();
    }

    void checksumExample()
    {
        SerialBlock b = makeRequestBlock(0);
        b.blockType = 1;
        // Taken as little-endian 16-bit words, the block is 0x0140 (marker and count), 0x0100
        // (index 0, type 1), 0x01BA twice (signature), 0xAAAA and zeros. 0x0140 + 0x0100 + 0x01BA
        // + 0x01BA + 0xAAAA = 0xB05E.
        QCOMPARE(blockChecksum(b), quint16(0xB05E));
        // The checksum field itself is not part of the sum.
        b.checksum = qToLittleEndian<quint16>(0x1234);
        // If the stored value counted, writing the checksum into a block would change the sum it
        // is later compared with, and no received chunk could be verified.
        QCOMPARE(blockChecksum(b), quint16(0xB05E));
    }

    void probeAndRequestBytes()
    {
        // fromHex skips the blanks, which only set the fields apart: marker, count and index, then
        // type, signature, four zero bytes, two bytes aaaa and a checksum left at 0. The probe has
        // the head of a request for chunk 0 but is sent with its 48 payload bytes, 64 in all.
        const QByteArray probe =
            QByteArray::fromHex("400100 00 ba01ba01 00000000 aaaa 0000").append(QByteArray(48, '\0'));
        QCOMPARE(bytesOf(makeProbeBlock()), probe);
        // Byte 2 carries the index of the chunk asked for. Count stays 1 and the checksum stays 0
        // whatever the index is.
        QCOMPARE(bytesOf(makeRequestBlock(5), 16), QByteArray::fromHex("40010500ba01ba0100000000aaaa0000"));
        // 127 is the highest index that can occur, since the largest package fills 128 chunks.
        QCOMPARE(bytesOf(makeRequestBlock(127), 16).toHex(), QByteArray("40017f00ba01ba0100000000aaaa0000"));
    }

    void buildChunks_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("chunks");
        // The number of chunks is (48 + length) / 48 rounded up, the 48 being the GUID block in
        // front. An empty package therefore still makes one chunk.
        QTest::newRow("empty") << 0 << 1;
        QTest::newRow("48") << 48 << 2;
        // One byte over a payload border: 48 + 49 = 97 bytes need a third chunk, which then
        // carries a single byte.
        QTest::newRow("49") << 49 << 3;
        // One byte below the largest package: 48 + 6095 = 6143 bytes, which 128 chunks of 48
        // (6144) hold with one byte of padding.
        QTest::newRow("6095") << 6095 << 128;
    }
    void buildChunks()
    {
        QFETCH(int, length);
        QFETCH(int, chunks);
        QByteArray package(length, '\0');
        for (int i = 0; i < length; ++i)
            package[i] = char('a' + i % 26);
        QVector<SerialBlock> out;
        QVERIFY(::buildChunks(package, &out, kGuid));
        QCOMPARE(out.size(), chunks);
        QByteArray stream;
        for (int i = 0; i < out.size(); ++i) {
            const SerialBlock& b = out.at(i);
            const QByteArray raw = bytesOf(b);
            // The first 14 bytes of every chunk: marker, chunk count, own index, type 1, then the
            // fixed fields. Only the index differs from chunk to chunk.
            const QByteArray head = QByteArray::fromHex("40") + char(chunks & 0xFF) + char(i) + char(1) +
                                    QByteArray::fromHex("ba01ba0100000000aaaa");
            // The checksum in bytes 14 and 15 is copied from the chunk itself, so this line judges
            // only the 14 bytes before it; the next line checks the checksum.
            QCOMPARE(raw.left(16).toHex(), head.toHex() + raw.mid(14, 2).toHex());
            QCOMPARE(b.checksumValue(), blockChecksum(b));
            stream += raw.mid(16);
        }
        // The payloads in a row must give the GUID block, then the package, then zeros. The real
        // length is sent nowhere in the head, so a receiver sees the padding as part of the data.
        QByteArray expected = makeGuidBlock(kGuid) + package;
        expected += QByteArray(stream.size() - expected.size(), '\0');
        QCOMPARE(stream, expected);
        // Padding stays below one payload, so there is never a chunk made of padding alone. For 49
        // bytes it is 3 * 48 - 97 = 47.
        QVERIFY(stream.size() - (48 + length) < 48);
        // The one byte left over has index 48 in the package, and 48 % 26 = 22 is the letter 'w'.
        if (length == 49)
            QCOMPARE(bytesOf(out.last()).mid(16), QByteArray(1, 'w') + QByteArray(47, '\0'));
    }

    void guidBlock()
    {
        const QByteArray block = makeGuidBlock(kGuid);
        QCOMPARE(block.size(), 48);
        // The GUID is stored as 38 Latin-1 characters, and the 10 zero bytes behind it end the
        // string when it is read back from the block.
        QCOMPARE(block.left(38), kGuid.toLatin1());
        QCOMPARE(block.mid(38), QByteArray(10, '\0'));
        // 127 * 48 = 6096: of the 128 chunks, one payload is taken by the GUID block.
        QCOMPARE(maxPackageSize(), 6096);
    }

    void testProbedData_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("guid");
        QTest::addColumn<int>("count");
        // The rows give the answer, the GUID the host remembers, and the GUID and count that must
        // come out. An empty GUID with count 0 means there is nothing to fetch.
        QTest::newRow("new") << storedChunk(kOtherGuid, 5) << kGuid << kOtherGuid << 5;
        QTest::newRow("identical") << storedChunk(kGuid, 5) << kGuid << QString() << 0;
        // With nothing remembered, a valid GUID counts as new.
        QTest::newRow("nothing remembered") << storedChunk(kGuid, 2) << QString() << kGuid << 2;
        QByteArray nacked = storedChunk(kOtherGuid, 5);
        // Byte 3 is the block type. The GUID behind it is still whole and new, so this row shows
        // that the type is looked at and overrules the payload.
        nacked[3] = 3;
        QTest::newRow("nack") << nacked << kGuid << QString() << 0;
        QByteArray shortGuid = storedChunk(kOtherGuid, 5);
        // The payload starts at byte 16, so this removes the closing brace, the last of the 38
        // characters. The string read is then 37 long and is refused.
        shortGuid[16 + 37] = '\0';
        QTest::newRow("37 characters") << shortGuid << kGuid << QString() << 0;
        QByteArray noZero = storedChunk(kOtherGuid, 5);
        // All ten padding bytes are overwritten, so no zero ends the GUID. The text read comes out
        // longer than 38 characters and is refused instead of being cut to a valid looking GUID.
        for (int i = 38; i < 48; ++i)
            noZero[16 + i] = 'Z';
        QTest::newRow("no zero byte") << noZero << kGuid << QString() << 0;
        QByteArray countZero = storedChunk(kOtherGuid, 5);
        // The count is changed without a new checksum and the GUID is still reported, so
        // testProbedData does not verify checksums. It hands back GUID and count as they are, and
        // the test below shows that probePort turns a count of 0 into TR_NO_NEW_DATA.
        countZero[1] = 0;
        QTest::newRow("count 0") << countZero << kGuid << kOtherGuid << 0;
    }
    void testProbedData()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, remembered);
        QFETCH(QString, guid);
        QFETCH(int, count);
        // Both outputs start with values that no row expects, so a path that returns without
        // setting them fails the test.
        QString g = QStringLiteral("stale");
        int c = -1;
        ::testProbedData(blockFromBytes(answer), remembered, &g, &c);
        QCOMPARE(g, guid);
        QCOMPARE(c, count);
        // The probe turns a judged answer into its result.
        FakeSerialDevice dev;
        dev.replies.enqueue(answer);
        QString message;
        int k = -1;
        const TransferResult r = probePort(&dev, remembered, &k, &message);
        // The same row gives the expected result of probePort: type 3 is a NACK, a GUID with a
        // count above 0 is new data, and the rest is no new data. Only new data puts the GUID into
        // message.
        if (answer.at(3) == 3) {
            QCOMPARE(r, TR_NACK);
        } else if (!guid.isEmpty() && count != 0) {
            QCOMPARE(r, TR_NEW_DATA);
            QCOMPARE(message, guid);
            QCOMPARE(k, count);
        } else {
            QCOMPARE(r, TR_NO_NEW_DATA);
            QCOMPARE(k, 0);
        }
        // One probe and nothing else went out, whatever the answer was.
        QCOMPARE(dev.written, bytesOf(makeProbeBlock()));
    }

    void guidFromBlockStopsAtLimit()
    {
        QByteArray raw(64, 'A');
        // Without a zero byte, reading stops at 39 characters. That is one more than a GUID has,
        // so an unterminated field can be told from a good one by its length alone.
        QCOMPARE(guidFromBlock(blockFromBytes(raw)).size(), 39);
    }

    void probeFailures()
    {
        { // refused write: message with the system text, no purge after
            FakeSerialDevice dev;
            dev.failWrites = true;
            int k = 0;
            QString m;
            QCOMPARE(probePort(&dev, kGuid, &k, &m), TR_WRITE_FAILED);
            QCOMPARE(m, QStringLiteral("Write failed with error : fake failure 2"));
            // The one purge is the one before the probe, which clears old input so that it can't
            // be taken for the answer.
            QCOMPARE(dev.purges, 1);
        }
        { // refused read
            FakeSerialDevice dev;
            // Reads are counted from 0, so this refuses the very first one although an answer is
            // waiting.
            dev.failReadAt = 0;
            dev.replies.enqueue(storedChunk(kOtherGuid, 2));
            int k = 0;
            QString m;
            QCOMPARE(probePort(&dev, kGuid, &k, &m), TR_READ_FAILED);
            QCOMPARE(m, QStringLiteral("REad failed with error : fake failure 1117"));
        }
        { // 3 of the 4 answer bytes
            FakeSerialDevice dev;
            // The first 4 bytes hold the type, so with 3 of them the answer can't be judged at
            // all. The second purge drops these bytes, which would otherwise stand in front of the
            // next answer.
            dev.replies.enqueue(storedChunk(kOtherGuid, 2).left(3));
            int k = 0;
            QString m;
            QCOMPARE(probePort(&dev, kGuid, &k, &m), TR_TIMEOUT);
            QCOMPARE(m, QStringLiteral("Read failed by timeout"));
            QCOMPARE(dev.purges, 2);
        }
        { // NACK: the bytes behind it are purged
            FakeSerialDevice dev;
            dev.replies.enqueue(nack() + QByteArray(60, 'q'));
            int k = 0;
            QString m;
            QCOMPARE(probePort(&dev, kGuid, &k, &m), TR_NACK);
            QVERIFY(m.isEmpty());
            QCOMPARE(dev.readCalls, 1);
            QCOMPARE(dev.purges, 2);
            QVERIFY(dev.inbox.isEmpty());
        }
        { // a NACK alone is read in one call and leaves nothing to purge
            FakeSerialDevice dev;
            dev.replies.enqueue(nack());
            int k = 0;
            QString m;
            QCOMPARE(probePort(&dev, kGuid, &k, &m), TR_NACK);
            QCOMPARE(dev.readCalls, 1);
            QCOMPARE(dev.purges, 1); // the one before the probe
        }
        { // a whole answer is read in one call
            FakeSerialDevice dev;
            dev.replies.enqueue(storedChunk(kOtherGuid, 2));
            int k = 0;
            QString m;
            QCOMPARE(probePort(&dev, kGuid, &k, &m), TR_NEW_DATA);
            QCOMPARE(k, 2);
            QCOMPARE(dev.readCalls, 1);
        }
        { // an answer in pieces: the rest of its head, then of the block
            // The three cuts fall inside the 4 leading bytes, right behind them, and inside the
            // remaining 60, so that each stage of the read has to go on with what came before.
            for (int first : {2, 4, 40}) {
                FakeSerialDevice dev;
                const QByteArray answer = storedChunk(kOtherGuid, 2);
                dev.replies.enqueue(answer.left(first));
                dev.late = answer.mid(first);
                int k = 0;
                QString m;
                QCOMPARE(probePort(&dev, kGuid, &k, &m), TR_NEW_DATA);
                QCOMPARE(m, kOtherGuid);
            }
        }
        { // short remainder
            FakeSerialDevice dev;
            // 40 bytes are enough to know the type but not the whole GUID. This timeout leaves the
            // message empty, unlike the one for an incomplete head, and the count at 0.
            dev.replies.enqueue(storedChunk(kOtherGuid, 2).left(40));
            int k = 0;
            QString m;
            QCOMPARE(probePort(&dev, kGuid, &k, &m), TR_TIMEOUT);
            QVERIFY(m.isEmpty());
            QCOMPARE(k, 0);
        }
        { // refused remainder read
            FakeSerialDevice dev;
            // The 4 leading bytes come with read 0, so read 1 is the one for the remainder. It has
            // its own error text, which tells at what stage the port failed.
            dev.failReadAt = 1;
            dev.replies.enqueue(storedChunk(kOtherGuid, 2).left(4));
            dev.late = storedChunk(kOtherGuid, 2).mid(4);
            int k = 0;
            QString m;
            QCOMPARE(probePort(&dev, kGuid, &k, &m), TR_READ_FAILED);
            QCOMPARE(m, QStringLiteral("READ REMAINDER failed with error : fake failure 1117"));
        }
    }

    // The probe of a poll asks again at once when the answer is lost, cut
    // short or garbled; a NACK or a refusal is taken as it came, and after
    // the last attempt the answer is judged as it came.
    void pollPortAsksAgain_data()
    {
        QTest::addColumn<QString>("replies"); // one a probe: new, old, nack, none, short, garbled
        QTest::addColumn<int>("result");
        QTest::newRow("whole") << QStringLiteral("new") << int(TR_NEW_DATA);
        QTest::newRow("lost, then whole") << QStringLiteral("none new") << int(TR_NEW_DATA);
        QTest::newRow("cut short, garbled, then whole") << QStringLiteral("short garbled new") << int(TR_NEW_DATA);
        // Three lost answers use up the attempts, and the result is that of the last one.
        QTest::newRow("lost every time") << QStringLiteral("none none none") << int(TR_TIMEOUT);
        // The signature is wrong all three times, yet the last answer is taken as new data: a bad
        // signature is a reason to ask again, but testProbedData does not reject it.
        QTest::newRow("garbled every time: judged as it came")
            << QStringLiteral("garbled garbled garbled") << int(TR_NEW_DATA);
        QTest::newRow("nack") << QStringLiteral("nack") << int(TR_NACK);
        QTest::newRow("old package") << QStringLiteral("old") << int(TR_NO_NEW_DATA);
    }
    void pollPortAsksAgain()
    {
        QFETCH(QString, replies);
        QFETCH(int, result);
        FakeSerialDevice dev;
        const QStringList script = replies.split(QLatin1Char(' '));
        for (const QString& r : script) {
            QByteArray b = storedChunk(r == QLatin1String("old") ? kGuid : kOtherGuid, 2);
            if (r == QLatin1String("none"))
                b.clear();
            else if (r == QLatin1String("short"))
                b.truncate(30);
            else if (r == QLatin1String("nack"))
                b = nack();
            else if (r == QLatin1String("garbled"))
                b[5] = char(b.at(5) ^ 0x5A); // the signature
            // An empty reply is queued too, so that it stands for one probe without an answer and
            // the next entry goes to the next probe.
            dev.replies.enqueue(b);
        }
        int k = 0;
        QString m;
        QCOMPARE(int(pollPort(&dev, kGuid, &k, &m)), result);
        // The script holds exactly as many replies as probes are expected, so a missing retry
        // fails here as well as one too many.
        QCOMPARE(dev.writes.size(), script.size()); // one probe per answer, all alike
        for (const QByteArray& w : qAsConst(dev.writes))
            QCOMPARE(w, bytesOf(makeProbeBlock()));
        if (result == TR_NEW_DATA) {
            QCOMPARE(m, kOtherGuid);
            QCOMPARE(k, 2);
        }
        // The detection's probe asks once.
        FakeSerialDevice once;
        once.replies.enqueue(QByteArray());
        // This answer must stay unused. If probePort asked a second time, it would get it and
        // return TR_NEW_DATA instead of the timeout.
        once.replies.enqueue(storedChunk(kOtherGuid, 2));
        QCOMPARE(int(probePort(&once, kGuid, &k, &m)), int(TR_TIMEOUT));
        QCOMPARE(once.writes.size(), 1);
    }

    void writeChunksAcks_data()
    {
        QTest::addColumn<QByteArray>("ack");
        QTest::addColumn<int>("result");
        // Only byte 3 decides about an ACK: 0, 1 and 2 let the write go on and 3 ends it. The
        // index in byte 2 is 0 in every reply, also for chunks 1 and 2, so it is not compared with
        // the chunk sent.
        QTest::newRow("type 0") << QByteArray::fromHex("40030000") << int(TR_OK);
        QTest::newRow("type 1") << QByteArray::fromHex("40030001") << int(TR_OK);
        QTest::newRow("type 2") << QByteArray::fromHex("40030002") << int(TR_OK);
        QTest::newRow("nack") << QByteArray::fromHex("40030003") << int(TR_NACK);
    }
    void writeChunksAcks()
    {
        QFETCH(QByteArray, ack);
        QFETCH(int, result);
        QVector<SerialBlock> chunks;
        ::buildChunks(QByteArray(49, 'p'), &chunks, kGuid);
        FakeSerialDevice dev;
        // 49 + 48 = 97 bytes make three chunks, and each has a reply waiting even in the NACK row.
        // A write that went on after the NACK would therefore find answers and show up in the
        // number of writes.
        for (int i = 0; i < chunks.size(); ++i)
            dev.replies.enqueue(ack);
        QCOMPARE(int(writeChunks(&dev, chunks)), result);
        // Each chunk goes out whole and waits for its answer; a NACK ends the write.
        const int sent = result == TR_OK ? 3 : 1;
        QCOMPARE(dev.writes.size(), sent);
        for (int i = 0; i < sent; ++i)
            QCOMPARE(dev.writes.at(i), bytesOf(chunks.at(i)));
    }

    void writeChunksFailures()
    {
        QVector<SerialBlock> chunks;
        ::buildChunks(QByteArray(100, 'p'), &chunks, kGuid);
        { // no ACK: exactly 100 polls for the first chunk
            FakeSerialDevice dev;
            QCOMPARE(writeChunks(&dev, chunks), TR_TIMEOUT);
            QCOMPARE(dev.writes.size(), 1);
            // Each poll without a full ACK costs one wait, so this number is the limit of patience
            // for a chunk. The later chunks are not tried.
            QCOMPARE(dev.waitCalls, 100);
        }
        { // an error flag while waiting for the second ACK
            FakeSerialDevice dev;
            dev.replies.enqueue(QByteArray::fromHex("40030002"));
            dev.errorsAtClearCall = 2; // call 0 clears before the write, call 1 sees ACK 0
            dev.pendingErrors = SerialDevice::CE_FRAME;
            QCOMPARE(writeChunks(&dev, chunks), TR_COMM_ERROR);
            // The second chunk was already out when the error showed; the remaining ones of the
            // four (148 bytes) are not sent.
            QCOMPARE(dev.writes.size(), 2);
        }
        { // 3 ACK bytes are not an ACK
            FakeSerialDevice dev;
            dev.replies.enqueue(QByteArray::fromHex("400300"));
            QCOMPARE(writeChunks(&dev, chunks), TR_TIMEOUT);
        }
        { // a chunk the port does not take is not sent
            FakeSerialDevice dev;
            dev.failWrites = true;
            QCOMPARE(writeChunks(&dev, chunks), TR_WRITE_FAILED);
            // A refused write returns at once; waiting for an ACK would only use up the 100 polls.
            QCOMPARE(dev.waitCalls, 0);
        }
        { // an ACK that cannot be read is no ACK
            FakeSerialDevice dev;
            dev.replies.enqueue(QByteArray::fromHex("40030002"));
            dev.failReadAt = 0;
            QCOMPARE(writeChunks(&dev, chunks), TR_READ_FAILED);
            QCOMPARE(dev.writes.size(), 1);
        }
    }

    void readRawData()
    {
        QVector<SerialBlock> chunks;
        const QByteArray package(60, 'k');
        ::buildChunks(package, &chunks, kGuid);
        QCOMPARE(chunks.size(), 3);
        FakeSerialDevice dev;
        for (const SerialBlock& b : chunks)
            dev.replies.enqueue(bytesOf(b));
        QByteArray data;
        QString m;
        QCOMPARE(::readRawData(&dev, 3, &data, &m), TR_OK);
        // The result is the plain row of payloads, with the GUID block in front and the padding
        // behind: 48 + 60 + 36 = 144 = 3 * 48. readRawData strips neither.
        QCOMPARE(data, makeGuidBlock(kGuid) + package + QByteArray(36, '\0'));
        QCOMPARE(dev.writes.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(dev.writes.at(i), bytesOf(makeRequestBlock(i), 16));
    }

    void readRawDataFailures_data()
    {
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("askedAgain");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        QTest::newRow("nack") << nack() << false << int(TR_NACK) << QStringLiteral("NACK detected");
        // The answer is read in two stages, 4 bytes and then 60, and the message names the stage
        // that came up short.
        QTest::newRow("short head") << QByteArray::fromHex("4003") << true << int(TR_TIMEOUT)
                                    << QStringLiteral(
                                           "Cannot perform READ ACK operation!!; Wrong number of read bytes. "
                                           "Expected : 4 bytes, read : 2 bytes");
        // 50 bytes are 4 of the head and 46 of the 60 that must follow, which are the numbers in
        // the message.
        QTest::newRow("short rest") << storedChunk(kGuid, 3, 1).left(50) << true << int(TR_TIMEOUT)
                                    << QStringLiteral("Cannot perform READ REMAINDER operation!!; Wrong number of read "
                                                      "bytes. Expected : 60 bytes, read : 46 bytes");
        QTest::newRow("nothing") << QByteArray() << true << int(TR_TIMEOUT)
                                 << QStringLiteral("Cannot perform READ ACK operation!!; Wrong number of read bytes. "
                                                   "Expected : 4 bytes, read : 0 bytes");
        QByteArray garbled = storedChunk(kGuid, 3, 1);
        // Byte 40 is payload, so marker and signature are intact and the checksum alone shows the
        // damage.
        garbled[40] = char(garbled.at(40) ^ 0x01);
        QTest::newRow("garbled")
            << garbled << true << int(TR_COMM_ERROR)
            << QStringLiteral("COMReadWorker : chunk 1 arrived garbled (signature, marker or checksum wrong)");
        // Answers that are whole but not the chunk asked for.
        QTest::newRow("other index") << storedChunk(kGuid, 3, 2) << true << int(TR_COMM_ERROR)
                                     << QStringLiteral("COMReadWorker : the answer for chunk 1 is chunk 2");
        // The chunk itself is whole and has the right index, but comes from a package of another
        // size. Asking again can't mend that, so the fetch fails at the first such answer.
        QTest::newRow("other count") << storedChunk(kGuid, 4, 1) << false << int(TR_COMM_ERROR)
                                     << QStringLiteral("COMReadWorker : chunk 1 belongs to a package of 4 chunks, 3 "
                                                       "were announced");
    }
    // The answer to chunk 1 fails the same way at every attempt: a glitch is
    // asked for again with the same request until the attempts are used up,
    // and then fails the fetch; a NACK or another package is not asked again.
    void readRawDataFailures()
    {
        QFETCH(QByteArray, second);
        QFETCH(bool, askedAgain);
        QFETCH(int, result);
        QFETCH(QString, message);
        const int attempts = askedAgain ? SerialProto::kAnswerAttempts : 1;
        FakeSerialDevice dev;
        dev.replies.enqueue(storedChunk(kGuid, 3, 0));
        for (int i = 0; i < attempts; ++i)
            dev.replies.enqueue(second);
        // Chunk 2 stands ready so that a fetch which wrongly went on after the failure would get
        // its answer and be noticed by its extra request.
        dev.replies.enqueue(storedChunk(kGuid, 3, 2));
        QByteArray data;
        QString m;
        QCOMPARE(int(::readRawData(&dev, 3, &data, &m)), result);
        QCOMPARE(m, message);
        // One request for chunk 0 and then one for each attempt at chunk 1.
        QCOMPARE(dev.writes.size(), 1 + attempts); // no request for chunk 2
        for (int i = 1; i < dev.writes.size(); ++i)
            QCOMPARE(dev.writes.at(i), bytesOf(makeRequestBlock(1), 16));
        QVERIFY(data.isEmpty()); // nothing of a failed fetch is handed on
        if (!askedAgain)
            return;
        // A glitch that does not come again costs one more ordinary request
        // and the package arrives whole.
        FakeSerialDevice once;
        // The bad answer comes once, between good ones. data is still empty from the failed fetch,
        // so the comparison below covers everything that this one adds.
        for (const QByteArray& r :
             {storedChunk(kGuid, 3, 0), second, storedChunk(kGuid, 3, 1), storedChunk(kGuid, 3, 2)})
            once.replies.enqueue(r);
        QCOMPARE(int(::readRawData(&once, 3, &data, &m)), int(TR_OK));
        QCOMPARE(data, makeGuidBlock(kGuid) + QByteArray(96, 'x'));
        const QList<int> asked = {0, 1, 1, 2};
        QCOMPARE(once.writes.size(), asked.size());
        for (int i = 0; i < asked.size(); ++i)
            QCOMPARE(once.writes.at(i), bytesOf(makeRequestBlock(asked.at(i)), 16));
    }
    // The fetch of an announced package on a device whose package may change
    // under it: each reply is "<package>:<chunk>" of package 1 or 2 (the same
    // layout, 3 chunks, other GUID and text), of package 4 (4 chunks), or a
    // NACK, or nothing.
    void fetchPackage_data()
    {
        QTest::addColumn<QString>("replies");
        QTest::addColumn<QString>("requests"); // the chunks asked for, in order
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        const QString guid2 = QStringLiteral("{22222222-2222-3333-4444-555555555555}");
        // Chunk 0 holds the GUID and is asked for a second time at the end. A package swapped
        // during the fetch gives itself away there.
        const QString inOrder = QStringLiteral("0 1 2 0");
        QTest::newRow("one package") << QStringLiteral("1:0 1:1 1:2 1:0") << inOrder << int(TR_OK) << QString();
        // The GUID of chunk 0 is compared with the announced one as soon as it arrives, so no
        // further chunk is requested.
        QTest::newRow("replaced before the fetch")
            << QStringLiteral("2:0") << QStringLiteral("0") << int(TR_PACKAGE_CHANGED)
            << QStringLiteral("COMReadWorker : chunk 0 carries GUID %1, %2 was announced").arg(guid2, kGuid);
        const QString changed = QStringLiteral("COMReadWorker : chunk 0 read again after the last chunk (GUID %1) "
                                               "differs from the one read first (GUID %2)")
                                    .arg(guid2, kGuid);
        // Chunks 1 and 2 of the new package have valid checksums, the right index and the right
        // count, and only chunk 0 carries a GUID. Nothing shows the mix until chunk 0 is read
        // again.
        QTest::newRow("same layout, replaced after chunk 0")
            << QStringLiteral("1:0 2:1 2:2 2:0") << inOrder << int(TR_PACKAGE_CHANGED) << changed;
        QTest::newRow("same layout, replaced at the last chunk")
            << QStringLiteral("1:0 1:1 2:2 2:0") << inOrder << int(TR_PACKAGE_CHANGED) << changed;
        // The count in the head already gives this swap away at chunk 1. fetchPackage reports it
        // as a changed package, while readRawData returns TR_COMM_ERROR with the same text.
        QTest::newRow("replaced by a longer package")
            << QStringLiteral("1:0 4:1") << QStringLiteral("0 1") << int(TR_PACKAGE_CHANGED)
            << QStringLiteral("COMReadWorker : chunk 1 belongs to a package of 4 chunks, 3 were announced");
        QTest::newRow("other index every time")
            << QStringLiteral("1:0 1:2 1:2 1:2") << QStringLiteral("0 1 1 1") << int(TR_COMM_ERROR)
            << QStringLiteral("COMReadWorker : the answer for chunk 1 is chunk 2");
        // The second "1:0" comes in answer to the request for chunk 1. Its index gives it away,
        // and chunk 1 is requested again instead of chunk 0 being stored twice.
        QTest::newRow("a late answer to the last request is not taken")
            << QStringLiteral("1:0 1:0 1:1 1:2 1:0") << QStringLiteral("0 1 1 2 0") << int(TR_OK) << QString();
        QTest::newRow("lost, cut short, garbled: each asked again")
            << QStringLiteral("none 1:0 1:1- 1:1 1:2~ 1:2 1:0") << QStringLiteral("0 0 1 1 2 2 0") << int(TR_OK)
            << QString();
        // All three chunks have arrived by then, but without the second look at chunk 0 they can't
        // be known to belong together, so the fetch still fails.
        QTest::newRow("chunk 0 again: NACK")
            << QStringLiteral("1:0 1:1 1:2 nack") << inOrder << int(TR_NACK) << QStringLiteral("NACK detected");
        // The closing request for chunk 0 gets the same three attempts as the others.
        QTest::newRow("chunk 0 again: no answer")
            << QStringLiteral("1:0 1:1 1:2 none none none") << QStringLiteral("0 1 2 0 0 0") << int(TR_TIMEOUT)
            << QStringLiteral("Cannot perform READ ACK operation!!; Wrong number of read bytes. Expected : 4 bytes, "
                              "read : 0 bytes");
    }
    // Each reply is "<package>:<chunk>" of package 1 or 2 (the same layout,
    // 3 chunks, other GUID and text) or 4 (4 chunks), with "-" cut short and
    // "~" garbled on the line; or "nack", or "none" (no answer).
    void fetchPackage()
    {
        QFETCH(QString, replies);
        QFETCH(QString, requests);
        QFETCH(int, result);
        QFETCH(QString, message);
        const QString guid2 = QStringLiteral("{22222222-2222-3333-4444-555555555555}");
        // 60 bytes and the GUID block make 108, so p1 and p2 have three chunks each; 100 bytes
        // make 148, so p4 has four. The letters a, b and c show from which package a byte came.
        QVector<SerialBlock> p1, p2, p4;
        ::buildChunks(QByteArray(60, 'a'), &p1, kGuid);
        ::buildChunks(QByteArray(60, 'b'), &p2, guid2);
        ::buildChunks(QByteArray(100, 'c'), &p4, guid2);
        FakeSerialDevice dev;
        for (QString r : replies.split(QLatin1Char(' '))) {
            if (r == QLatin1String("nack")) {
                dev.replies.enqueue(nack());
            } else if (r == QLatin1String("none")) {
                dev.replies.enqueue(QByteArray());
            } else {
                // A null QChar stands for a reply without a fault mark. The mark is cut off next,
                // because the number behind the colon has to convert cleanly.
                const QChar fault = r.endsWith(QLatin1Char('-')) || r.endsWith(QLatin1Char('~')) ? r.back() : QChar();
                if (!fault.isNull())
                    r.chop(1);
                const QVector<SerialBlock>& from = r.startsWith(QLatin1Char('1'))   ? p1
                                                   : r.startsWith(QLatin1Char('2')) ? p2
                                                                                    : p4;
                // The chunk index starts behind "1:", at position 2.
                QByteArray b = bytesOf(from.at(r.mid(2).toInt()));
                if (fault == QLatin1Char('-'))
                    b.truncate(30);
                if (fault == QLatin1Char('~'))
                    b[40] = char(b.at(40) ^ 0x01);
                dev.replies.enqueue(b);
            }
        }
        // fetchPackage appends to data, so the old content must stay in front after a success and
        // be left alone after a failure.
        QByteArray data = "kept";
        QString m;
        QCOMPARE(int(::fetchPackage(&dev, kGuid, 3, &data, &m)), result);
        QCOMPARE(m, message);
        // Only ordinary requests, a chunk asked again only after a glitch.
        const QStringList asked = requests.split(QLatin1Char(' '));
        QCOMPARE(dev.writes.size(), asked.size());
        for (int i = 0; i < dev.writes.size(); ++i)
            QCOMPARE(dev.writes.at(i), bytesOf(makeRequestBlock(asked.at(i).toInt()), 16));
        // Only a package read whole and unchanged is handed on; never a mix.
        if (result == TR_OK)
            QCOMPARE(data, "kept" + makeGuidBlock(kGuid) + QByteArray(60, 'a') + QByteArray(36, '\0'));
        else
            QCOMPARE(data, QByteArray("kept"));
    }

    void readRawDataSystemFailures()
    {
        {
            FakeSerialDevice dev;
            dev.failWrites = true;
            QByteArray data;
            QString m;
            QCOMPARE(::readRawData(&dev, 2, &data, &m), TR_WRITE_FAILED);
            QCOMPARE(m, QStringLiteral("Cannot perform WRITE operation!!; Error : fake failure 2"));
        }
        {
            FakeSerialDevice dev;
            // A whole answer is queued, yet the second read is the one for the remainder:
            // readRawData fetches the 4 leading bytes and the other 60 in separate calls, where
            // probePort takes a whole answer in one.
            dev.failReadAt = 1;
            dev.replies.enqueue(storedChunk(kGuid, 2, 0));
            QByteArray data;
            QString m;
            QCOMPARE(::readRawData(&dev, 2, &data, &m), TR_READ_FAILED);
            QCOMPARE(m, QStringLiteral("Cannot READ RAW REMAINDER !!; Error : fake failure 1117"));
        }
        QByteArray data;
        QString m;
        // A null port is answered with a result of its own before anything is sent.
        QCOMPARE(::readRawData(nullptr, 2, &data, &m), TR_INVALID_HANDLE);
    }

    void dump()
    {
        QTemporaryDir dir;
        QVector<SerialBlock> chunks;
        ::buildChunks(QByteArray(49, 'd'), &chunks, kGuid);
        // This call must leave no trace: the folder dumpbin acts as the switch for dumping, and
        // someone has to create it by hand.
        dumpChunks(chunks, true, dir.path());
        QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/dumpbin"))); // never made by the dump
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dumpbin")));
        dumpChunks(chunks, true, dir.path());
        const QStringList stamps =
            QDir(dir.path() + QStringLiteral("/dumpbin/WRITE")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // Only the second call wrote anything, and all its chunks share one folder named after the
        // time, to the second.
        QCOMPARE(stamps.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^w_\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d$"))
                    .match(stamps.first())
                    .hasMatch());
        const QString folder = dir.path() + QStringLiteral("/dumpbin/WRITE/") + stamps.first();
        // 49 + 48 = 97 bytes make three chunks, each in a file of its own that holds the full 64
        // bytes as they go over the line.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
        for (int i = 0; i < 3; ++i) {
            QFile f(QStringLiteral("%1/chunk_%2.bin").arg(folder).arg(i));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), bytesOf(chunks.at(i)));
        }
    }

    void portNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("number");
        // 0 means that the name is no COM port. The prefix must be followed by digits up to the
        // end, so a missing number, a trailing letter and a blank are all refused.
        QTest::newRow("COM") << QStringLiteral("COM") << 0;
        QTest::newRow("LPT1") << QStringLiteral("LPT1") << 0;
        QTest::newRow("COM3A") << QStringLiteral("COM3A") << 0;
        QTest::newRow("COM 3") << QStringLiteral("COM 3") << 0;
        // The case of the prefix doesn't matter.
        QTest::newRow("com3") << QStringLiteral("com3") << 3;
        QTest::newRow("COM10") << QStringLiteral("COM10") << 10;
    }
    void portNames()
    {
        QFETCH(QString, name);
        QFETCH(int, number);
        QCOMPARE(portNumberFromName(name), number);
    }

private:
    TempEnv m_env;
};

// Starts the tests with a QCoreApplication, so no display is needed. The .moc file below has to be
// included because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestSerialProtocol)
#include "tst_serialprotocol.moc"
