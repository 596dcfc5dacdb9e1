#include "engine/copy/serialsender.h"

#include "comhandler/comhandler.h"
#include "engine/record/transferlog.h"
#include "engine/transferpolicy.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtlog.h"

#include <mutex>

namespace {
using VCF = VirtualClipboardFile;

const char kNotSent[] = "Vudived Ezarovaza File : the package was NOT sent to the COM device : %s";
const char kMsgNotSent[] = "Clipboard data was not sent to the COM device: %1";
const char kReasonNotSent[] = "not sent: %1";
const char kReplaced[] = "Vudived Ezarovaza File : a newer package replaced package %s before it was sent";
const char kNotCopied[] = "Vudived Ezarovaza File : %s; the clipboard is NOT copied to any medium";
const char kWithdrawn[] = "Vudived Ezarovaza File : %s; the package is NOT written to the COM device";
const char kMsgWithdrawn[] =
    "The copy to the COM device was stopped: the transfer direction policy no longer allows sending";
const char kReasonPolicy[] = "direction policy";
} // namespace

struct SerialSender::PolicySeen {
    std::mutex mutex;
    TransferPolicy policy;
    bool fresh = false; // read since the GUI thread last took it
};

SerialSender::SerialSender(COMHandler* serial, TransferLog* log, QObject* parent)
    : QObject(parent), m_serial(serial), m_log(log), m_seen(std::make_shared<PolicySeen>())
{
    connect(m_serial, &COMHandler::writeFinished, this, &SerialSender::onWriteFinished);
    // Runs on the port's worker: the policy may be a file or a registry
    // value, never read on the GUI thread.
    m_serial->setWriteGate([seen = m_seen](bool started) {
        const TransferPolicy now = TransferPolicy::current();
        {
            const std::lock_guard<std::mutex> lock(seen->mutex);
            seen->policy = now;
            seen->fresh = true;
        }
        if (now.maySend())
            return true;
        if (started)
            LOG_WARNING(kWithdrawn, qPrintable(now.describe()));
        else
            LOG_INFO(kNotCopied, qPrintable(now.describe()));
        return false;
    });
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
    notePolicySeen();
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
    case COMHandler::WRITE_REFUSED: break; // as a copy the policy refuses: logged only
    default: notSent(sent, why); break;
    }
}

// A problem with the policy the worker read is told here, once.
void SerialSender::notePolicySeen()
{
    TransferPolicy policy;
    {
        const std::lock_guard<std::mutex> lock(m_seen->mutex);
        if (!m_seen->fresh)
            return;
        m_seen->fresh = false;
        policy = m_seen->policy;
    }
    m_log->notePolicy(policy);
}
