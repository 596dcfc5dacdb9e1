/*
 * Turns packages into 64-byte blocks for the line and reads the GUID back out of answers.
 * buildChunks() puts the GUID block in front of the package, cuts the joined stream into 48-byte
 * payloads and gives each a header and a checksum; probes and requests use the same header with
 * the checksum left at 0. On the way back testProbedData() takes the GUID text from the payload
 * and compares it with the remembered one. The functions keep no state between calls.
 */
#include "comhandler/serialframe.h"

#include "frame/cqtlog.h"

#include <cstring>

using namespace SerialProto;

namespace {

const char kTesting[] = " ---- COMReadWorker : Testing probed data...";
const char kTestNack[] = "COMReadWorker : NACK detected, test failed.";
const char kDashes[] = " -----------------------------------------------------";
const char kInvalidGuid[] = "Invalid GUID read : %1";
const char kLastGuid[] = " ------  LAST DATA GUID : %1";
const char kReadGuid[] = " ------  READ DATA GUID : %1";
const char kGuidsIdentical[] = " ------ GUIDS are identical - DATA was ORIGINATED from this machine or HANDLED already";
const char kGuidsDifferent[] = " ------ GUIDS are DIFFERENT - WE HAVE NEW DATA !!!";

// One of the 128 chunks is taken up by the GUID block, which leaves 127 payloads.
constexpr int kMaxPackageSize = 127 * kPayloadSize; // 6096

QString text(const char* s)
{
    return QString::fromLatin1(s);
}

SerialBlock headerBlock(quint8 count, quint8 index, quint8 type)
{
    SerialBlock b = zeroBlock();
    b.blockSize = quint8(kBlockSize);
    b.chunkCount = count;
    b.chunkIndex = index;
    b.blockType = type;
    b.signature = qToLittleEndian(kSignature);
    b.reserved = 0;
    b.marker = qToLittleEndian(kMarker);
    b.checksum = 0;
    return b;
}

} // namespace

int maxPackageSize()
{
    return kMaxPackageSize;
}

SerialBlock zeroBlock()
{
    SerialBlock b;
    // The struct has no initial values; without this, the unused end of a short last payload would
    // carry stray bytes onto the line and into the checksum.
    std::memset(&b, 0, sizeof b);
    return b;
}

SerialBlock blockFromBytes(const QByteArray& bytes)
{
    SerialBlock b = zeroBlock();
    std::memcpy(&b, bytes.constData(), size_t(qMin(bytes.size(), kBlockSize)));
    return b;
}

quint16 blockChecksum(const SerialBlock& block)
{
    // Summing a copy with the field zeroed lets the same function make a checksum and verify a
    // received one. For chunk 0 of 2 with an empty payload the words 0x0240, 0x0100, 0x01BA,
    // 0x01BA and 0xAAAA give 0xB15E.
    SerialBlock copy = block;
    copy.checksum = 0;
    const uchar* p = reinterpret_cast<const uchar*>(&copy);
    quint32 sum = 0;
    for (int i = 0; i < kBlockSize; i += 2)
        sum += qFromLittleEndian<quint16>(p + i);
    return quint16(sum & 0xFFFFu);
}

QByteArray makeGuidBlock(const QString& guid)
{
    QByteArray block(kPayloadSize, '\0');
    const QByteArray ascii = guid.toLatin1();
    std::memcpy(block.data(), ascii.constData(), size_t(qMin(ascii.size(), kGuidTextLength)));
    return block;
}

bool buildChunks(const QByteArray& package, QVector<SerialBlock>* chunks, const QString& guid)
{
    const QByteArray stream = makeGuidBlock(guid) + package;
    // Rounds up: a package of 100 bytes makes a stream of 148, hence 4 chunks, the last with 4
    // bytes and 44 zeros. The count must fit the one-byte header field, so callers keep to
    // maxPackageSize().
    const int count = stream.size() / kPayloadSize + ((stream.size() % kPayloadSize) ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        SerialBlock b = headerBlock(quint8(count & 0xFF), quint8(i & 0xFF), kTypeData);
        const int offset = i * kPayloadSize;
        const int n = qMin(kPayloadSize, stream.size() - offset);
        std::memcpy(b.payload, stream.constData() + offset, size_t(n));
        // Must come after the payload is copied, since the sum covers it.
        b.checksum = qToLittleEndian(blockChecksum(b));
        chunks->append(b);
    }
    return true;
}

SerialBlock makeProbeBlock()
{
    return headerBlock(1, 0, kTypeRequest);
}

SerialBlock makeRequestBlock(int index)
{
    return headerBlock(1, quint8(index & 0xFF), kTypeRequest);
}

QString guidFromBlock(const SerialBlock& answer)
{
    const char* p = reinterpret_cast<const char*>(answer.payload);
    // One more than a GUID's length, so that a text running on past 38 characters comes out as 39
    // and fails the length check in testProbedData() instead of passing as a cut-off GUID.
    const int limit = kGuidTextLength + 1;
    int n = 0;
    while (n < limit && p[n] != '\0')
        ++n;
    return QString::fromUtf8(p, n);
}

void testProbedData(const SerialBlock& answer, const QString& rememberedGuid, QString* guid, int* chunkCount)
{
    LOG_WARNING("%s", kTesting);
    // Cleared first, so that each early return below means no new data.
    guid->clear();
    *chunkCount = 0;
    if (answer.blockType == kTypeNack) {
        LOG_ERROR("%s", kTestNack);
        return;
    }
    LOG_WARNING("%s", kDashes);
    const QString read = guidFromBlock(answer);
    if (read.size() != kGuidTextLength) {
        LOG_WARNING("%s", qPrintable(text(kInvalidGuid).arg(read)));
        return;
    }
    LOG_DEBUG("%s", qPrintable(text(kLastGuid).arg(rememberedGuid)));
    LOG_DEBUG("%s", qPrintable(text(kReadGuid).arg(read)));
    if (read == rememberedGuid) {
        LOG_DEBUG("%s", kGuidsIdentical);
        LOG_WARNING("%s", kDashes);
        return;
    }
    LOG_WARNING("%s", kGuidsDifferent);
    LOG_WARNING("%s", kDashes);
    *guid = read;
    *chunkCount = answer.chunkCount;
}
