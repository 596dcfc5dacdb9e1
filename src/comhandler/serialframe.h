#pragma once
// The serial frame: the 64-byte block, its fields and checksum, how a
// package is cut into chunks behind its GUID block, and how a probe answer
// is judged. Pure code, no port.
#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtEndian>
#include <cstddef>
#include <type_traits>

// One frame on the line. Multi-byte fields are little-endian on the wire;
// use the accessors below rather than the raw fields.
struct SerialBlock {
    quint8 blockSize;   // always 0x40
    quint8 chunkCount;  // chunks of the package; 1 in probes and requests
    quint8 chunkIndex;  // 0-based index of this chunk or of the chunk requested
    quint8 blockType;   // 0 probe/request, 1 data chunk; 3 = NACK in an answer
    quint32 signature;  // 0x01BA01BA
    quint32 reserved;   // 0
    quint16 marker;     // 0xAAAA
    quint16 checksum;   // word sum of a data chunk; 0 in probes and requests
    quint8 payload[48]; // 48 bytes of the package stream

    quint32 signatureValue() const { return qFromLittleEndian(signature); }
    quint16 markerValue() const { return qFromLittleEndian(marker); }
    quint16 checksumValue() const { return qFromLittleEndian(checksum); }
    const char* bytes() const { return reinterpret_cast<const char*>(this); }
    char* bytes() { return reinterpret_cast<char*>(this); }
};
static_assert(std::is_standard_layout<SerialBlock>::value, "SerialBlock must be a plain layout");
static_assert(std::is_trivially_copyable<SerialBlock>::value, "SerialBlock must be copyable as bytes");
static_assert(offsetof(SerialBlock, blockSize) == 0, "blockSize at 0");
static_assert(offsetof(SerialBlock, chunkCount) == 1, "chunkCount at 1");
static_assert(offsetof(SerialBlock, chunkIndex) == 2, "chunkIndex at 2");
static_assert(offsetof(SerialBlock, blockType) == 3, "blockType at 3");
static_assert(offsetof(SerialBlock, signature) == 4, "signature at 4");
static_assert(offsetof(SerialBlock, reserved) == 8, "reserved at 8");
static_assert(offsetof(SerialBlock, marker) == 12, "marker at 12");
static_assert(offsetof(SerialBlock, checksum) == 14, "checksum at 14");
static_assert(offsetof(SerialBlock, payload) == 16, "payload at 16");
static_assert(sizeof(SerialBlock) == 64, "a SerialBlock is 64 bytes");

namespace SerialProto {
constexpr int kBlockSize = 64;
constexpr int kHeaderSize = 16; // a chunk request is the header only
constexpr int kPayloadSize = 48;
constexpr int kAnswerHeadSize = 4; // an ACK, and the first read of an answer
constexpr int kAnswerRestSize = kBlockSize - kAnswerHeadSize;
constexpr int kGuidTextLength = 38;
constexpr quint8 kTypeRequest = 0;
constexpr quint8 kTypeData = 1;
constexpr quint8 kTypeNack = 3;
constexpr quint32 kSignature = 0x01BA01BAu;
constexpr quint16 kMarker = 0xAAAAu;
constexpr int kAckPolls = 100;          // polls for one ACK
constexpr int kAckPollMs = 10;          // longest wait between two polls
constexpr int kProbeAnswerWaitMs = 120; // 20 + 100 ms before the answer is read
constexpr int kChunkAnswerWaitMs = 30;  // before a chunk's answer is read
// A chunk request, or the probe of a poll, whose answer is lost, cut short or
// garbled on the line is sent again at once, at most this often in all.
constexpr int kAnswerAttempts = 3;
// An attempt that can still be repeated takes an answer that has not begun
// this long after its request for lost; the last one waits the read
// time-outs in full. The device answers within milliseconds.
constexpr int kEarlyAnswerWaitMs = 500;
// Before a request is sent again the line must stay quiet this long (what is
// left of the failed answer is discarded).
constexpr int kDrainQuietMs = 30;
constexpr int kDrainRounds = 10;
// Read time-outs of the line settings.
constexpr quint32 kReadIntervalTimeout = 200;
constexpr quint32 kReadTotalTimeoutMultiplier = 400;
constexpr quint32 kReadTotalTimeoutConstant = 200;
constexpr quint32 kBaudRate = 256000;
} // namespace SerialProto

// Largest package size + 1: a package must be shorter (at most 128 chunks).
int maxPackageSize();

// Word sum of the block (32 little-endian words, with the checksum field
// taken as 0), low 16 bits.
quint16 blockChecksum(const SerialBlock& block);
// The 48-byte GUID block: the GUID text over the first 38 of 48 zero bytes.
QByteArray makeGuidBlock(const QString& guid);
// Appends the chunks of `package` behind the GUID block; returns true.
bool buildChunks(const QByteArray& package, QVector<SerialBlock>* chunks, const QString& guid);
// The probe: the request header for chunk 0 with an all-zero payload.
SerialBlock makeProbeBlock();
// The request for chunk `index` (only its first 16 bytes are sent).
SerialBlock makeRequestBlock(int index);
// An empty block (all zero).
SerialBlock zeroBlock();
// A block from up to 64 bytes (the rest zero).
SerialBlock blockFromBytes(const QByteArray& bytes);
// The GUID text of an answer: its first 39 payload bytes, as UTF-8 up to
// the first zero byte.
QString guidFromBlock(const SerialBlock& answer);
// Judges a probe answer against the remembered GUID: sets `guid` and
// `chunkCount` to the announced package when it is new, else to empty and 0.
void testProbedData(const SerialBlock& answer, const QString& rememberedGuid, QString* guid, int* chunkCount);
