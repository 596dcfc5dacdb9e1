// DriveCopier and the direction policy: read on the copy thread, when a
// copy starts and while its job runs.
#include "engine/copy/copyjobrunner.h"
#include "engine/copy/drivecopier.h"
#include "engine/record/transferlog.h"
#include "engine/transferpolicy.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtlog.h"

#include <QTimer>

namespace {

const char kNotCopied[] = "Vudived Ezarovaza File : %s; the clipboard is NOT copied to any medium";
const char kCopyStopped[] = "Vudived Ezarovaza File : %s; the copy to the USB device is stopped";
const char kMsgCopyStopped[] =
    "The copy to the drive was stopped: the transfer direction policy no longer allows sending";
const char kReasonPolicy[] = "direction policy";
// How often the policy is looked at while a copy runs.
const int kPolicyWatchMs = 200;

} // namespace

void DriveCopier::readPolicy()
{
    const TransferPolicy now = m_log ? m_log->currentPolicy() : TransferPolicy::current();
    emit policyRead(now.maySend());
}

bool DriveCopier::mayStart(int copyId)
{
    const TransferPolicy now = m_log ? m_log->currentPolicy() : TransferPolicy::current();
    emit policyRead(now.maySend());
    if (now.maySend())
        return true;
    LOG_INFO(kNotCopied, qPrintable(now.describe()));
    emit copyEnded(copyId, false);
    return false;
}

void DriveCopier::watchPolicy()
{
    m_policyWatch = new QTimer(this);
    m_policyWatch->setInterval(kPolicyWatchMs);
    connect(m_runner, &CopyJobRunner::jobStarted, m_policyWatch, QOverload<>::of(&QTimer::start));
    connect(m_runner, &CopyJobRunner::jobEnded, m_policyWatch, &QTimer::stop);
    connect(m_policyWatch, &QTimer::timeout, this, &DriveCopier::onPolicyWatch);
    // The job itself looks at the policy before each write: once sending is
    // no longer allowed, not one more byte reaches the drive; the watch
    // then only tells what happened.
    m_runner->setSendGate([] { return TransferPolicy::current().maySend(); });
    connect(m_runner, &CopyJobRunner::sendingRefused, this,
            [this] { stopForPolicy(TransferPolicy::current().describe()); });
}

void DriveCopier::onPolicyWatch()
{
    if (!m_runner->isRunning()) {
        m_policyWatch->stop();
        return;
    }
    const TransferPolicy now = TransferPolicy::current();
    if (!now.maySend())
        stopForPolicy(now.describe());
}

void DriveCopier::stopForPolicy(const QString& policy)
{
    m_policyWatch->stop();
    LOG_WARNING(kCopyStopped, qPrintable(policy));
    if (m_log)
        m_log->refused(m_pendingEntry, QString::fromLatin1(kReasonPolicy));
    emit customMessage(VirtualClipboardFile::MSG_WARNING, QString::fromLatin1(kMsgCopyStopped));
    m_runner->stopCurrent();
}
