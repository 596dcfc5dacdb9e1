#pragma once
// The serial wire protocol: the exchanges with the device (chunked write
// with one acknowledgement per chunk, probe, chunk fetch) on the frame of
// serialframe.h.
#include "comhandler/serialframe.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <functional>

class SerialDevice;

// Result of every exchange.
enum TransferResult {
    TR_OK = 0,
    TR_INVALID_HANDLE = 1,
    TR_WRITE_FAILED = 2,
    TR_READ_FAILED = 3,
    TR_COMM_ERROR = 5,
    TR_NACK = 6,
    TR_NEW_DATA = 7,
    TR_NO_NEW_DATA = 8,
    TR_TIMEOUT = 10,
    // fetchPackage: the device's package changed while it was being fetched
    // (nothing of it is kept; the next poll fetches the new one).
    TR_PACKAGE_CHANGED = 11,
    // writeChunks, fetchPackage: stopped between two chunks on request.
    TR_ABORTED = 12,
};

// Told after each chunk of a write or a fetch: `done` of `total` chunks.
using ChunkProgress = std::function<void(int done, int total)>;
// Asked before each chunk of a write or a fetch: true stops the exchange
// there (TR_ABORTED). A write stopped between chunks leaves the device with
// the package it held before: the device takes a package only once its
// last chunk came, and a later write starts over with chunk 0.
using StopCheck = std::function<bool()>;

// The system text of the port's last failure.
QString lastErrorText(const SerialDevice* port);

// Sends the chunks with one acknowledgement each; TR_OK, TR_COMM_ERROR,
// TR_NACK, TR_TIMEOUT, or TR_ABORTED when `stop` asked for it.
TransferResult writeChunks(SerialDevice* port, const QVector<SerialBlock>& chunks,
                           const ChunkProgress& progress = ChunkProgress(), const StopCheck& stop = StopCheck());
// Asks the device what it holds. TR_NEW_DATA: `message` is the GUID and
// `chunkCount` its chunks; on failures `message` is the error text.
TransferResult probePort(SerialDevice* port, const QString& rememberedGuid, int* chunkCount, QString* message);
// The probe of a poll: probePort, sent again at once when its answer is
// lost, cut short or garbled on the line (at most kAnswerAttempts times in
// all; the last answer is judged as it came).
TransferResult pollPort(SerialDevice* port, const QString& rememberedGuid, int* chunkCount, QString* message);
// Fetches chunks 0 .. chunkCount - 1 and appends their payloads to `data`.
// A chunk whose answer is lost, cut short, garbled (wrong signature, marker
// or checksum; a checksum of 0 is not checked) or another chunk's is asked
// for again at once, with the line drained first, at most kAnswerAttempts
// times in all; then the last attempt's failure is the result (TR_TIMEOUT,
// TR_COMM_ERROR). TR_COMM_ERROR too for a chunk count other than `chunkCount`.
TransferResult readRawData(SerialDevice* port, int chunkCount, QByteArray* data, QString* message);
// Fetches the package a probe announced (its `guid` and `chunkCount`) and
// makes sure every chunk belongs to that one package: readRawData's checks,
// chunk 0 must carry `guid`, and after the last chunk chunk 0 is asked for
// once more and must be the block read first. TR_PACKAGE_CHANGED when the
// device's package changed on the way (another GUID, another chunk count,
// another chunk 0 at the end). `data` gets the payloads only on TR_OK.
// TR_ABORTED when `stop` asked for it.
TransferResult fetchPackage(SerialDevice* port, const QString& guid, int chunkCount, QByteArray* data, QString* message,
                            const ChunkProgress& progress = ChunkProgress(), const StopCheck& stop = StopCheck());

// Writes each block to <appDir>/dumpbin/{WRITE|READ}/{w|r}_<stamp>/chunk_<i>.bin
// when the dumpbin folder exists. An empty appDir is the executable's folder.
void dumpChunks(const QVector<SerialBlock>& blocks, bool isWrite, const QString& appDir = QString());
