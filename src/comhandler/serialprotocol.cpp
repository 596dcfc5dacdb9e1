#include "comhandler/serialprotocol.h"

#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "platform/serialdevice.h"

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
const char kChunkAgain[] = "COMReadWorker : asking again for chunk %1 (attempt %2 of %3): %4";
const char kProbeAgain[] = "--- Probing port again: the answer was lost, cut short or garbled (attempt %1 of %2)";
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
    port->resetErrors();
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

// Waits for an answer's first bytes after a request. An attempt that can be
// repeated takes an answer that has not begun in time for lost (false), so
// that it does not wait the whole read time-out; the last attempt reads as
// the line settings say.
static bool answerBegun(SerialDevice* port, int pauseMs, bool lastAttempt)
{
    // Its first byte is enough: the reads that follow wait for the rest.
    if (lastAttempt) {
        port->waitForInput(1, pauseMs);
        return true;
    }
    if (port->waitForInput(1, kEarlyAnswerWaitMs))
        return true;
    SerialDevice::Status status;
    port->clearError(&status);
    return status.inQueue > 0;
}

// Before a request is sent again: what is left of the failed answer, and an
// answer that comes late, is discarded until the line stays quiet, so that
// it is never taken for the answer to the next request.
static void drain(SerialDevice* port)
{
    port->purge();
    for (int i = 0; i < kDrainRounds && port->waitForInput(1, kDrainQuietMs); ++i)
        port->purge();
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

// A probe's answer: what has come (a NACK or a whole block, usually) in one
// read, then the rest of its head as the read time-outs allow.
static bool readAnswerStart(SerialDevice* port, SerialBlock* answer, int* got)
{
    if (!port->readAvailable(answer->bytes(), kBlockSize, got))
        return false;
    if (*got >= kAnswerHeadSize)
        return true;
    int more = 0;
    const bool ok = port->read(answer->bytes() + *got, kAnswerHeadSize - *got, &more);
    *got += more;
    return ok;
}

// One probe and its answer (of a NACK the first 4 bytes only).
static TransferResult probeOnce(SerialDevice* port, SerialBlock* answer, QString* message, bool lastAttempt)
{
    message->clear();
    purgeAndClear(port);
    const SerialBlock probe = makeProbeBlock();
    int written = 0;
    if (!port->write(probe.bytes(), kBlockSize, &written)) {
        *message = text(kProbeWriteFailed).arg(lastErrorText(port));
        return TR_WRITE_FAILED;
    }
    *answer = zeroBlock();
    int got = 0;
    if (!answerBegun(port, kProbeAnswerWaitMs, lastAttempt)) {
        *message = text(kProbeReadTimeout);
        return TR_TIMEOUT;
    }
    if (!readAnswerStart(port, answer, &got)) {
        *message = text(kProbeReadFailed).arg(lastErrorText(port));
        port->purge();
        return TR_READ_FAILED;
    }
    if (got < kAnswerHeadSize) {
        port->purge();
        *message = text(kProbeReadTimeout);
        return TR_TIMEOUT;
    }
    LOG_DEBUG("%s", qPrintable(text(kProbeReadCount).arg(kAnswerHeadSize)));
    if (answer->blockType == kTypeNack) {
        // Bytes behind the NACK are discarded; a NACK that came alone left
        // nothing behind (and every exchange purges before it starts).
        if (got != kAnswerHeadSize)
            port->purge();
        return TR_NACK;
    }
    int rest = 0;
    if (got < kBlockSize && !port->read(answer->bytes() + got, kBlockSize - got, &rest)) {
        *message = text(kProbeRemainderFailed).arg(lastErrorText(port));
        port->purge();
        return TR_READ_FAILED;
    }
    if (got + rest < kBlockSize) {
        port->purge();
        return TR_TIMEOUT;
    }
    return TR_OK;
}

static TransferResult judgeProbe(const SerialBlock& answer, const QString& rememberedGuid, int* chunkCount,
                                 QString* message)
{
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

static TransferResult probe(SerialDevice* port, const QString& rememberedGuid, int* chunkCount, QString* message,
                            int attempts)
{
    message->clear();
    LOG_DEBUG("%s", kProbing);
    *chunkCount = 0;
    if (!port || !port->isOpen())
        return TR_INVALID_HANDLE;
    SerialBlock answer;
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt >= attempts;
        const TransferResult r = probeOnce(port, &answer, message, last);
        // A lost or cut-short answer, or one garbled on the line, is asked
        // for again; the last attempt's answer is judged as it came.
        const bool glitch = r == TR_TIMEOUT || (r == TR_OK && !isWholeChunk(answer));
        if (last || !glitch) {
            if (r != TR_OK)
                return r;
            return judgeProbe(answer, rememberedGuid, chunkCount, message);
        }
        LOG_WARNING("%s", qPrintable(text(kProbeAgain).arg(attempt + 1).arg(attempts)));
        drain(port);
    }
}

TransferResult probePort(SerialDevice* port, const QString& rememberedGuid, int* chunkCount, QString* message)
{
    return probe(port, rememberedGuid, chunkCount, message, 1);
}

TransferResult pollPort(SerialDevice* port, const QString& rememberedGuid, int* chunkCount, QString* message)
{
    return probe(port, rememberedGuid, chunkCount, message, kAnswerAttempts);
}

// One chunk request and its whole answer. A failure sets `message` and
// returns the result of the fetch for it.
static TransferResult requestChunkOnce(SerialDevice* port, int index, SerialBlock* answer, QString* message,
                                       bool lastAttempt)
{
    const SerialBlock request = makeRequestBlock(index);
    int written = 0;
    if (!port->write(request.bytes(), kHeaderSize, &written)) {
        *message = text(kRequestWriteFailed).arg(lastErrorText(port));
        return TR_WRITE_FAILED;
    }
    *answer = zeroBlock();
    int got = 0;
    if (!answerBegun(port, kChunkAnswerWaitMs, lastAttempt)) {
        *message = text(kHeaderShort).arg(kAnswerHeadSize).arg(0);
        return TR_TIMEOUT;
    }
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
    if (answer->chunkIndex != quint8(index)) {
        // A late answer to an earlier request, or a fault of the device.
        *message = text(kOtherIndex).arg(index).arg(answer->chunkIndex);
        port->purge();
        return TR_COMM_ERROR;
    }
    return TR_OK;
}

// A chunk request whose answer is lost, cut short, garbled or another
// chunk's is sent again at once (the same ordinary request), at most
// kAnswerAttempts times in all; a NACK or a refusal of the system is not.
static TransferResult requestChunk(SerialDevice* port, int index, SerialBlock* answer, QString* message)
{
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt >= kAnswerAttempts;
        const TransferResult r = requestChunkOnce(port, index, answer, message, last);
        if (r == TR_OK && attempt > 1)
            message->clear(); // the failed attempt's text
        if (last || (r != TR_TIMEOUT && r != TR_COMM_ERROR))
            return r;
        LOG_WARNING("%s", qPrintable(text(kChunkAgain).arg(index).arg(attempt + 1).arg(kAnswerAttempts).arg(*message)));
        drain(port);
    }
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
