// The copy worker's life: the thread it runs on, and the stop checks it
// makes before every write (a stop asked by its runner, or a send gate
// closed by the transfer direction).
#include "engine/copy/copyworker.h"

#include <QThread>

QThread* CopyWorker::prepareThread(CopyWorker* worker)
{
    auto* thread = new QThread();
    connect(thread, &QThread::started, worker, &CopyWorker::start, Qt::QueuedConnection);
    // finished() is emitted on the ending thread itself, where the worker
    // lives: deleteLater is called there directly and the deferred deletion
    // runs before the thread exits (a queued call would never be delivered
    // once its event loop has ended).
    connect(thread, &QThread::finished, worker, &QObject::deleteLater, Qt::DirectConnection);
    worker->moveToThread(thread);
    return thread;
}

bool CopyWorker::aborted()
{
    if (m_abortFlag && m_abortFlag->load())
        return true;
    // Every stop check comes before a write: a closed gate is seen there,
    // and not one more byte is written after it.
    if (!m_sendGate.closed())
        return false;
    if (m_abortFlag)
        m_abortFlag->store(true);
    emit sendingRefused(m_jobId);
    return true;
}
