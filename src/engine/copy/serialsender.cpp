#include "engine/copy/serialsender.h"

#include "comhandler/comhandler.h"
#include "engine/record/transferlog.h"
#include "engine/transferpolicy.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtlog.h"

#include <QTimer>

namespace {
using VCF = VirtualClipboardFile;

const char kNotSent[] = "Vudived Ezarovaza File : the package was NOT sent to the COM device : %s";
const char kMsgNotSent[] = "Clipboard data was not sent to the COM device: %1";
const char kReasonNotSent[] = "not sent: %1";
const char kReplaced[] = "Vudived Ezarovaza File : a newer package replaced package %s before it was sent";
const char kWithdrawn[] = "Vudived Ezarovaza File : %s; the package is NOT written to the COM device";
const char kMsgWithdrawn[] =
    "The copy to the COM device was stopped: the transfer direction policy no longer allows sending";
const char kReasonPolicy[] = "direction policy";
// How often the policy is looked at while a write is filed.
const int kPolicyWatchMs = 200;
} // namespace

SerialSender::SerialSender(COMHandler* serial, TransferLog* log, QObject* parent)
    : QObject(parent), m_serial(serial), m_log(log), m_policyWatch(new QTimer(this))
{
    m_policyWatch->setInterval(kPolicyWatchMs);
    connect(m_policyWatch, &QTimer::timeout, this, &SerialSender::onPolicyWatch);
    connect(m_serial, &COMHandler::writeFinished, this, &SerialSender::onWriteFinished);
}

bool SerialSender::send(const QByteArray& bytes, const TransferEntry& sent)
{
    QString why;
    const quint64 id = m_serial->sendPackage(bytes, &why);
    if (!id) {
        notSent(sent, why);
        return false;
    }
    m_filed.insert(id, sent);
    m_policyWatch->start();
    return true;
}

// Told and recorded: the other computer will not see it.
void SerialSender::notSent(const TransferEntry& sent, const QString& why)
{
    LOG_ERROR(kNotSent, qPrintable(why));
    m_log->refused(sent, QString::fromLatin1(kReasonNotSent).arg(why));
    emit customMessage(VCF::MSG_ERROR, QString::fromLatin1(kMsgNotSent).arg(why));
}

void SerialSender::onWriteFinished(quint64 id, int outcome, const QString& why)
{
    if (!m_filed.contains(id))
        return; // written by someone else (a test, a tool)
    const TransferEntry sent = m_filed.take(id);
    if (m_filed.isEmpty())
        m_policyWatch->stop();
    switch (outcome) {
    case COMHandler::WRITE_SENT:
        m_log->record(sent);
        emit written();
        break;
    case COMHandler::WRITE_REPLACED:
        // Not a failure: the user copied again, the newer package goes.
        LOG_INFO(kReplaced, qPrintable(sent.guid));
        break;
    case COMHandler::WRITE_WITHDRAWN:
        m_log->refused(sent, QString::fromLatin1(kReasonPolicy));
        emit customMessage(VCF::MSG_WARNING, QString::fromLatin1(kMsgWithdrawn));
        break;
    default: notSent(sent, why); break;
    }
}

void SerialSender::onPolicyWatch()
{
    if (m_filed.isEmpty()) {
        m_policyWatch->stop();
        return;
    }
    const TransferPolicy now = m_log->currentPolicy();
    if (now.maySend())
        return;
    LOG_WARNING(kWithdrawn, qPrintable(now.describe()));
    m_policyWatch->stop(); // until a write is filed again
    m_serial->withdrawWrites();
}
