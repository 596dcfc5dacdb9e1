// COMHandler's package writes: filed here, written by the port's worker,
// their outcome told by writeFinished.
#include "comhandler/comhandler.h"

#include "frame/cqtlog.h"
#include "platform/serialdevice.h"

#include <QEventLoop>
#include <QUuid>

namespace {

const char kHandlerInvalid[] = "COM Handler is invalid. Initialize COM.";
const char kCannotBuild[] = "COMHandler : Cannot build chunked data";
const char kWhyNotOpen[] = "the serial port is not open";
const char kWhyClosed[] = "the serial port was closed before it was sent";
const char kWhyEnding[] = "the program ends";
const char kWhyReplaced[] = "a newer package replaced it";
const char kWhyWithdrawn[] = "it was withdrawn";
const char kWriteLost[] = "COMHandler : package write %llu not sent: %s";
const char kWhyNack[] = "the device refused it (NACK)";
const char kWhyNoAck[] = "the device did not acknowledge it";
const char kWhyCommError[] = "the port reported a communication error";
const char kWhyNotWritten[] = "it could not be written to the port";
const char kWhyAckNotRead[] = "the device's acknowledgement could not be read";
const char kWhyNotBuilt[] = "it could not be cut into chunks";

// Why a package write ended with `r`.
const char* writeFailure(TransferResult r)
{
    switch (r) {
    case TR_NACK: return kWhyNack;
    case TR_TIMEOUT: return kWhyNoAck;
    case TR_COMM_ERROR: return kWhyCommError;
    case TR_WRITE_FAILED: return kWhyNotWritten;
    case TR_READ_FAILED: return kWhyAckNotRead;
    default: return kWhyNotBuilt;
    }
}

// Sets the reason if the caller passed a place for it; `why` may be null.
bool fail(QString* why, const char* text)
{
    if (why)
        *why = QString::fromLatin1(text);
    return false;
}

} // namespace

// The write goes to the worker through the session's `writes`; its id stays in `m_writes` until
// finishWrite tells the outcome.
quint64 COMHandler::sendPackage(const QByteArray& package, QString* why)
{
    // A port that is being closed (an event handled while the close waits
    // for the worker) takes no more packages.
    if (!m_open.device || !m_session || m_closing.isRunning()) {
        LOG_ERROR("%s", kHandlerInvalid);
        fail(why, kWhyNotOpen);
        return 0;
    }
    SerialWrite write;
    // Counting up before use makes the first id 1, which leaves 0 free to mean "not filed". A
    // package that cannot be cut into chunks still uses up its id.
    write.id = ++m_lastWriteId;
    write.guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    write.gate = m_writeGate;
    buildChunks(package, &write.chunks, write.guid);
    if (write.chunks.isEmpty()) {
        LOG_ERROR("%s", kCannotBuild);
        fail(why, kWhyNotBuilt);
        return 0;
    }
    const quint64 id = write.id;
    // Entered before the worker can get the write, because finishWrite drops the outcome of an id
    // that is not in the set.
    m_writes.insert(id);
    const quint64 replaced = m_session->writes.file(std::move(write));
    // A nonzero id is a write whose outcome is told here; one stopped while running comes back
    // through onWriteDone with STOP_REPLACED.
    if (replaced)
        finishWrite(replaced, WRITE_REPLACED, QString());
    emit writeFiled();
    return id;
}

void COMHandler::withdrawWrites()
{
    if (!m_session)
        return;
    if (const quint64 dropped = m_session->writes.withdraw(SerialWrites::STOP_WITHDRAWN))
        finishWrite(dropped, WRITE_WITHDRAWN, QString());
}

bool COMHandler::writePackage(const QByteArray& package, QString* why)
{
    const quint64 id = sendPackage(package, why);
    if (!id)
        return false;
    QEventLoop loop;
    int outcome = WRITE_FAILED;
    QString reason;
    // With the loop as context the connection ends with it, so the lambda cannot run after the
    // locals it refers to are gone.
    connect(this, &COMHandler::writeFinished, &loop, [&](quint64 done, int result, const QString& text) {
        if (done != id)
            return;
        outcome = result;
        reason = text;
        loop.quit();
    });
    loop.exec();
    // A failed write with a null `why` lands in the second branch, where fail() writes nothing.
    if (why && outcome == WRITE_FAILED)
        *why = reason;
    else if (outcome != WRITE_SENT)
        fail(why, outcome == WRITE_REPLACED ? kWhyReplaced : kWhyWithdrawn);
    return outcome == WRITE_SENT;
}

// Turns the worker's result into a WriteOutcome. TR_ABORTED alone does not say who stopped the
// write, so `stop` decides: with STOP_REPLACED it is WRITE_REPLACED, with STOP_CLOSING it falls to
// the last branch as WRITE_FAILED.
void COMHandler::onWriteDone(quint64 id, int result, int stop)
{
    emit transferEnded();
    if (result == TR_OK) {
        finishWrite(id, WRITE_SENT, QString());
        return;
    }
    if (result == TR_ABORTED && stop == SerialWrites::STOP_REPLACED) {
        finishWrite(id, WRITE_REPLACED, QString());
    } else if (result == TR_ABORTED && stop == SerialWrites::STOP_WITHDRAWN) {
        finishWrite(id, WRITE_WITHDRAWN, QString());
    } else if (result == TR_ABORTED && stop == SerialWrites::STOP_REFUSED) {
        finishWrite(id, WRITE_REFUSED, QString());
    } else {
        finishWrite(id, WRITE_FAILED,
                    QString::fromLatin1(result == TR_ABORTED ? kWhyClosed : writeFailure(TransferResult(result))));
    }
}

void COMHandler::finishWrite(quint64 id, int outcome, const QString& why)
{
    // The first outcome wins: if a close has already failed write 7, a late worker report for 7 is
    // dropped here. Removing the id before the signal lets isWriting() be right inside the
    // connected slots.
    if (!m_writes.remove(id))
        return;
    emit writeFinished(id, outcome, why);
}

void COMHandler::failOutstandingWrites()
{
    const char* why = m_destroying ? kWhyEnding : kWhyClosed;
    // A copy, since finishWrite changes the set and its slots may too.
    const QList<quint64> ids = m_writes.values();
    for (quint64 id : ids) {
        LOG_WARNING(kWriteLost, static_cast<unsigned long long>(id), why);
        // No signal during destruction; the id is just forgotten.
        if (m_destroying)
            m_writes.remove(id);
        else
            finishWrite(id, WRITE_FAILED, QString::fromLatin1(why));
    }
}
