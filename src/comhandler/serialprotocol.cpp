#include "comhandler/serialprotocol.h"

#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "platform/serialdevice.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cstring>

using namespace SerialProto;

namespace {

const char kWritingChunks[] = "COMHandler : writing %1 chunks to COMM...";
const char kWritingChunk[] = "COMHandler : writing  chunk #%1 ...";
const char kChunkFailed[] = "COMHandler : writing  chunk #%1 FAILED. Error : %2";
const char kChunkNack[] = "COMHandler : writing  chunk #%1 NACK detected. Aborting write... ";
const char kChunkAckTimeout[] = "COMHandler : writing  chunk #%1 ACK TIMEOUT reached. Aborting write... ";
const char kChunkNotWritten[] = "COMHandler : writing  chunk #%1 to the port FAILED. Aborting write... ";
const char kWriteStopped[] = "COMHandler : the write stops before chunk #%1 as asked";
const char kFetchStopped[] = "COMReadWorker : the fetch stops before chunk %1 as asked";
const char kAckNotRead[] = "COMHandler : reading the ACK of chunk #%1 FAILED. Aborting write... ";

const char kProbing[] = "--- Probing port...";
const char kProbeWriteFailed[] = "Write failed with error : %1";
const char kProbeReadFailed[] = "REad failed with error : %1";
const char kProbeReadTimeout[] = "Read failed by timeout";
const char kProbeReadCount[] = "Read from COM %1 bytes";
const char kProbeRemainderFailed[] = "READ REMAINDER failed with error : %1";

const char kReadingRaw[] = "COMReadWorker : Started readimg RAW data..";
const char kInvalidHandle[] = "COMHandler : Port name or handle is invalid";
const char kRequestWriteFailed[] = "Cannot perform WRITE operation!!; Error : %1";
const char kHeaderReadFailed[] = "Cannot perform HEADER READ operation!!; Error : %1";
const char kHeaderShort[] =
    "Cannot perform READ ACK operation!!; Wrong number of read bytes. Expected : %1 bytes, read : %2 bytes";
const char kNackDetected[] = "NACK detected";
const char kRemainderFailed[] = "Cannot READ RAW REMAINDER !!; Error : %1";
const char kRemainderShort[] =
    "Cannot perform READ REMAINDER operation!!; Wrong number of read bytes. Expected : %1 bytes, read : %2 bytes";
const char kChunkGarbled[] = "COMReadWorker : chunk %1 arrived garbled (signature, marker or checksum wrong)";
const char kChunkRead[] = "COMReadWorker : Data chunk read successfully, chunk : %1";
const char kOtherIndex[] = "COMReadWorker : the answer for chunk %1 is chunk %2";
const char kOtherCount[] = "COMReadWorker : chunk %1 belongs to a package of %2 chunks, %3 were announced";
const char kOtherGuid[] = "COMReadWorker : chunk 0 carries GUID %1, %2 was announced";
const char kChunkZeroChanged[] =
    "COMReadWorker : chunk 0 read again after the last chunk (GUID %1) differs from the one read first (GUID %2)";

QString text(const char* s)
{
    return QString::fromLatin1(s);
}

// Discards both queues and the error state before an exchange, so that a
// late answer of an earlier exchange is never taken for this one's.
void purgeAndClear(SerialDevice* port)
{
    port->purge();
    SerialDevice::Status status;
    port->clearError(&status);
}

} // namespace

QString lastErrorText(const SerialDevice* port)
{
    return port ? port->lastErrorText() : QString();
}

TransferResult writeChunks(SerialDevice* port, const QVector<SerialBlock>& chunks, const ChunkProgress& progress,
                           const StopCheck& stop)
{
    if (readPref(prefs().debugDump))
        dumpChunks(chunks, true);
    LOG_DEBUG("%s", qPrintable(text(kWritingChunks).arg(chunks.size())));
    purgeAndClear(port);
    for (int i = 0; i < chunks.size(); ++i) {
        if (stop && stop()) {
            LOG_WARNING("%s", qPrintable(text(kWriteStopped).arg(i)));
            port->purge();
            return TR_ABORTED;
        }
        LOG_DEBUG("%s", qPrintable(text(kWritingChunk).arg(i)));
        int written = 0;
        // Only a chunk that went out whole and came back acknowledged counts.
        if (!port->write(chunks.at(i).bytes(), kBlockSize, &written) || written != kBlockSize) {
            LOG_ERROR("%s", qPrintable(text(kChunkNotWritten).arg(i)));
            port->purge();
            return TR_WRITE_FAILED;
        }
        bool acknowledged = false;
        for (int poll = 0; poll < kAckPolls && !acknowledged; ++poll) {
            SerialDevice::Status status;
            port->clearError(&status);
            if (status.errors != 0) {
                LOG_ERROR("%s", qPrintable(text(kChunkFailed).arg(i).arg(status.errors)));
                port->purge();
                return TR_COMM_ERROR;
            }
            if (status.inQueue >= quint32(kAnswerHeadSize)) {
                char ack[kAnswerHeadSize] = {0, 0, 0, 0};
                int got = 0;
                if (!port->read(ack, kAnswerHeadSize, &got) || got != kAnswerHeadSize) {
                    LOG_ERROR("%s", qPrintable(text(kAckNotRead).arg(i)));
                    port->purge();
                    return TR_READ_FAILED;
                }
                if (quint8(ack[3]) == kTypeNack) {
                    LOG_ERROR("%s", qPrintable(text(kChunkNack).arg(i)));
                    port->purge();
                    return TR_NACK;
                }
                acknowledged = true;
                break;
            }
            // Instead of a blind pause: wait for the ACK's bytes, at most
            // as long as the pause between two polls.
            port->waitForInput(kAnswerHeadSize, kAckPollMs);
        }
        if (!acknowledged) {
            LOG_ERROR("%s", qPrintable(text(kChunkAckTimeout).arg(i)));
            port->purge();
            return TR_TIMEOUT;
        }
        if (progress)
            progress(i + 1, int(chunks.size()));
    }
    port->purge();
    return TR_OK;
}

TransferResult probePort(SerialDevice* port, const QString& rememberedGuid, int* chunkCount, QString* message)
{
    message->clear();
    LOG_DEBUG("%s", kProbing);
    *chunkCount = 0;
    if (!port || !port->isOpen())
        return TR_INVALID_HANDLE;
    purgeAndClear(port);
    const SerialBlock probe = makeProbeBlock();
    int written = 0;
    if (!port->write(probe.bytes(), kBlockSize, &written)) {
        *message = text(kProbeWriteFailed).arg(lastErrorText(port));
        return TR_WRITE_FAILED;
    }
    SerialBlock answer = zeroBlock();
    // Wait for the answer's first bytes, at most as long as the pause the
    // device is given to answer.
    port->waitForInput(kAnswerHeadSize, kProbeAnswerWaitMs);
    int got = 0;
    if (!port->read(answer.bytes(), kAnswerHeadSize, &got)) {
        *message = text(kProbeReadFailed).arg(lastErrorText(port));
        port->purge();
        return TR_READ_FAILED;
    }
    if (got < kAnswerHeadSize) {
        port->purge();
        *message = text(kProbeReadTimeout);
        return TR_TIMEOUT;
    }
    LOG_DEBUG("%s", qPrintable(text(kProbeReadCount).arg(got)));
    if (answer.blockType == kTypeNack) {
        port->purge();
        return TR_NACK;
    }
    if (!port->read(answer.bytes() + kAnswerHeadSize, kAnswerRestSize, &got)) {
        *message = text(kProbeRemainderFailed).arg(lastErrorText(port));
        port->purge();
        return TR_READ_FAILED;
    }
    if (got < kAnswerRestSize) {
        port->purge();
        return TR_TIMEOUT;
    }
    QString guid;
    int count = 0;
    testProbedData(answer, rememberedGuid, &guid, &count);
    if (!guid.isEmpty() && count != 0) {
        *message = guid;
        *chunkCount = count;
        return TR_NEW_DATA;
    }
    return TR_NO_NEW_DATA;
}

// A chunk answer as the device stores it: the fixed header fields intact and,
// when the device filled it in, the word sum right. A chunk garbled on the
// line must not become part of a pasted package.
static bool isWholeChunk(const SerialBlock& answer)
{
    if (answer.signatureValue() != kSignature || answer.markerValue() != kMarker)
        return false;
    return answer.checksumValue() == 0 || answer.checksumValue() == blockChecksum(answer);
}

// One chunk request and its whole answer. A failure sets `message` and
// returns the result of the fetch for it.
static TransferResult requestChunk(SerialDevice* port, int index, SerialBlock* answer, QString* message)
{
    const SerialBlock request = makeRequestBlock(index);
    int written = 0;
    if (!port->write(request.bytes(), kHeaderSize, &written)) {
        *message = text(kRequestWriteFailed).arg(lastErrorText(port));
        return TR_WRITE_FAILED;
    }
    port->waitForInput(kAnswerHeadSize, kChunkAnswerWaitMs);
    *answer = zeroBlock();
    int got = 0;
    if (!port->read(answer->bytes(), kAnswerHeadSize, &got)) {
        *message = text(kHeaderReadFailed).arg(lastErrorText(port));
        return TR_READ_FAILED;
    }
    if (got < kAnswerHeadSize) {
        *message = text(kHeaderShort).arg(kAnswerHeadSize).arg(got);
        return TR_TIMEOUT;
    }
    if (answer->blockType == kTypeNack) {
        *message = text(kNackDetected);
        port->purge();
        return TR_NACK;
    }
    if (!port->read(answer->bytes() + kAnswerHeadSize, kAnswerRestSize, &got)) {
        *message = text(kRemainderFailed).arg(lastErrorText(port));
        port->purge();
        return TR_READ_FAILED;
    }
    if (got < kAnswerRestSize) {
        *message = text(kRemainderShort).arg(kAnswerRestSize).arg(got);
        port->purge();
        return TR_TIMEOUT;
    }
    if (!isWholeChunk(*answer)) {
        *message = text(kChunkGarbled).arg(index);
        port->purge();
        return TR_COMM_ERROR;
    }
    return TR_OK;
}

// Chunks 0 .. chunkCount - 1, each checked to be the chunk asked for of the
// package announced: its index, the announced count and, when `guid` is
// given, that GUID in chunk 0. Another index is a fault of the line or the
// device (TR_COMM_ERROR); another count or GUID means another package
// (TR_PACKAGE_CHANGED).
static TransferResult readChunks(SerialDevice* port, const QString& guid, int chunkCount, QVector<SerialBlock>* blocks,
                                 QString* message, const ChunkProgress& progress, const StopCheck& stop)
{
    blocks->reserve(qMax(0, chunkCount));
    for (int i = 0; i < chunkCount; ++i) {
        if (stop && stop()) {
            *message = text(kFetchStopped).arg(i);
            port->purge();
            return TR_ABORTED;
        }
        SerialBlock answer;
        const TransferResult r = requestChunk(port, i, &answer, message);
        if (r != TR_OK)
            return r;
        if (answer.chunkIndex != quint8(i)) {
            *message = text(kOtherIndex).arg(i).arg(answer.chunkIndex);
            port->purge();
            return TR_COMM_ERROR;
        }
        if (answer.chunkCount != quint8(chunkCount)) {
            *message = text(kOtherCount).arg(i).arg(answer.chunkCount).arg(chunkCount);
            port->purge();
            return TR_PACKAGE_CHANGED;
        }
        if (i == 0 && !guid.isEmpty()) {
            const QString carried = guidFromBlock(answer);
            if (carried != guid) {
                *message = text(kOtherGuid).arg(carried, guid);
                port->purge();
                return TR_PACKAGE_CHANGED;
            }
        }
        LOG_WARNING("%s", qPrintable(text(kChunkRead).arg(i)));
        blocks->append(answer);
        if (progress)
            progress(i + 1, chunkCount);
    }
    return TR_OK;
}

static void appendPayloads(const QVector<SerialBlock>& blocks, QByteArray* data)
{
    for (const SerialBlock& b : blocks)
        data->append(reinterpret_cast<const char*>(b.payload), kPayloadSize);
}

// The chunks of a fetch from an open, purged port.
static TransferResult startFetch(SerialDevice* port, const QString& guid, int chunkCount, QVector<SerialBlock>* blocks,
                                 QString* message, const ChunkProgress& progress = ChunkProgress(),
                                 const StopCheck& stop = StopCheck())
{
    LOG_DEBUG("%s", kReadingRaw);
    if (!port || !port->isOpen()) {
        LOG_ERROR("%s", kInvalidHandle);
        return TR_INVALID_HANDLE;
    }
    purgeAndClear(port);
    return readChunks(port, guid, chunkCount, blocks, message, progress, stop);
}

TransferResult readRawData(SerialDevice* port, int chunkCount, QByteArray* data, QString* message)
{
    QVector<SerialBlock> blocks;
    const TransferResult r = startFetch(port, QString(), chunkCount, &blocks, message);
    if (r == TR_PACKAGE_CHANGED)
        return TR_COMM_ERROR; // without the GUID a count of its own is only a wrong answer
    if (r != TR_OK)
        return r;
    appendPayloads(blocks, data);
    dumpChunks(blocks, false);
    return TR_OK;
}

TransferResult fetchPackage(SerialDevice* port, const QString& guid, int chunkCount, QByteArray* data, QString* message,
                            const ChunkProgress& progress, const StopCheck& stop)
{
    QVector<SerialBlock> blocks;
    const TransferResult r = startFetch(port, guid, chunkCount, &blocks, message, progress, stop);
    if (r != TR_OK)
        return r;
    if (blocks.isEmpty())
        return TR_OK; // no chunk announced, nothing to hand on
    dumpChunks(blocks, false);
    // A package written while the chunks were read would give the start of
    // one package and the end of another, valid when both have the same
    // layout. Its GUID block shows it: chunk 0 must still be the one read
    // first.
    SerialBlock again;
    const TransferResult r0 = requestChunk(port, 0, &again, message);
    if (r0 != TR_OK)
        return r0;
    if (std::memcmp(again.bytes(), blocks.first().bytes(), size_t(kBlockSize)) != 0) {
        *message = text(kChunkZeroChanged).arg(guidFromBlock(again), guid);
        port->purge();
        return TR_PACKAGE_CHANGED;
    }
    appendPayloads(blocks, data);
    return TR_OK;
}

void dumpChunks(const QVector<SerialBlock>& blocks, bool isWrite, const QString& appDir)
{
    const QString base = appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir;
    // Folders are made one level at a time and "dumpbin" itself never, so
    // nothing is written unless the user made a dumpbin folder.
    QString folder = base + QStringLiteral("/dumpbin") + (isWrite ? QStringLiteral("/WRITE") : QStringLiteral("/READ"));
    QDir dir;
    if (!dir.exists(folder) && !dir.mkdir(folder))
        return;
    const QString stamp = QDateTime::currentDateTime().toString(isWrite ? QStringLiteral("'w_'yyyy-MM-dd-hh-mm-ss")
                                                                        : QStringLiteral("'r_'yyyy-MM-dd-hh-mm-ss"));
    folder += QLatin1Char('/') + stamp;
    if (!dir.exists(folder) && !dir.mkdir(folder))
        return;
    for (int i = 0; i < blocks.size(); ++i) {
        QFile f(QStringLiteral("%1/chunk_%2.bin").arg(folder).arg(i));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(blocks.at(i).bytes(), kBlockSize);
    }
}
