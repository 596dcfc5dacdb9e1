// Fuzz target: the serial device's answers. A scripted port plays the device
// from the input and the probe, the judgement of a probe answer, the chunk
// fetch and the chunked write run against it.
//
// Input: byte 0 chooses the remembered GUID and whether a write runs; then
// each answer is one length byte and that many bytes (the reply to the next
// frame the host sends). The first 64 bytes after byte 0 are also judged
// directly as a probe answer.
#include "comhandler/serialprotocol.h"
#include "frame/cqtconfigmgr.h"
#include "fuzzsupport.h"
#include "testsupport/fakeserialdevice.h"

#include <QCoreApplication>
#include <cstdint>
#include <memory>

namespace {
const QString kGuid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");

void checkResult(const char* what, TransferResult r, std::initializer_list<TransferResult> allowed)
{
    for (TransferResult a : allowed) {
        if (r == a)
            return;
    }
    FuzzSupport::fail(what, QStringLiteral("unexpected result %1").arg(int(r)));
}

void checkNewData(const char* what, const QString& guid, int count, const QString& remembered)
{
    if (guid.isEmpty() && count == 0)
        return;
    if (guid.size() != SerialProto::kGuidTextLength || guid == remembered || count < 1 || count > 255)
        FuzzSupport::fail(what, QStringLiteral("new data %1 with %2 chunks").arg(guid).arg(count));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::silenceLogs();
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const quint8 mode = data[0];
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const QString remembered = (mode & 3) == 0 ? QStringLiteral("0000") : (mode & 3) == 1 ? kGuid : QString();

    // The answer judged on its own: a GUID of 38 characters other than the
    // remembered one, with the announced count (0 is judged by the probe).
    {
        QString guid;
        int count = -1;
        testProbedData(blockFromBytes(rest.left(SerialProto::kBlockSize)), remembered, &guid, &count);
        if (guid.isEmpty()
                ? count != 0
                : guid.size() != SerialProto::kGuidTextLength || guid == remembered || count < 0 || count > 255)
            FuzzSupport::fail("testProbedData", QStringLiteral("%1 with %2 chunks").arg(guid).arg(count));
    }

    auto port = std::make_unique<FakeSerialDevice>();
    for (int at = 0; at < rest.size();) {
        const int len = quint8(rest.at(at));
        port->replies.enqueue(rest.mid(at + 1, len));
        at += 1 + len;
    }
    if (mode & 4) {
        // A short package written first: ACKs come from the same script.
        QVector<SerialBlock> chunks;
        buildChunks(QByteArray(100, 'x'), &chunks, kGuid);
        const TransferResult w = writeChunks(port.get(), chunks);
        checkResult("writeChunks", w, {TR_OK, TR_COMM_ERROR, TR_NACK, TR_TIMEOUT});
    }
    int count = -1;
    QString message;
    const TransferResult r = probePort(port.get(), remembered, &count, &message);
    checkResult("probePort", r, {TR_NEW_DATA, TR_NO_NEW_DATA, TR_NACK, TR_TIMEOUT, TR_READ_FAILED, TR_WRITE_FAILED});
    if (r != TR_NEW_DATA) {
        if (count != 0)
            FuzzSupport::fail("probePort", QStringLiteral("a count without new data"));
        return 0;
    }
    checkNewData("probePort", message, count, remembered);

    QByteArray fetched;
    const TransferResult f = readRawData(port.get(), count, &fetched, &message);
    checkResult("readRawData", f, {TR_OK, TR_NACK, TR_TIMEOUT, TR_READ_FAILED, TR_WRITE_FAILED, TR_COMM_ERROR});
    if (f == TR_OK && fetched.size() != count * SerialProto::kPayloadSize)
        FuzzSupport::fail("readRawData", QStringLiteral("%1 bytes for %2 chunks").arg(fetched.size()).arg(count));
    return 0;
}
