#include "comhandler/readworkerslot.h"

#include "comhandler/comhandler.h"
#include "comhandler/comreadworker.h"
#include "frame/cqtlog.h"

#include <QCoreApplication>
#include <QThread>

namespace {

constexpr int kWaitStepMs = 100;

const char kIncompatible[] = "Trying to connect incompatible methods.";

} // namespace

ReadWorkerSlot::ReadWorkerSlot(COMHandler* handler) : QObject(handler), m_handler(handler) {}

ReadWorkerSlot::~ReadWorkerSlot()
{
    // The handler empties the slot when it closes its port; should a thread
    // still be here, it is ended rather than destroyed while running.
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
}

bool ReadWorkerSlot::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

void ReadWorkerSlot::start()
{
    Q_ASSERT(!m_thread);
    m_thread = new QThread();
    m_worker = new COMReadWorker(m_handler);
    const quint64 generation = ++m_generation;
    bool ok = true;
    ok &= bool(connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater, Qt::DirectConnection));
    ok &= bool(
        connect(m_handler, &COMHandler::startCOMPortReadThread, m_worker, &COMReadWorker::start, Qt::QueuedConnection));
    ok &= bool(
        connect(m_handler, &COMHandler::stopCOMPortReadThread, m_worker, &COMReadWorker::abort, Qt::QueuedConnection));
    ok &= bool(
        connect(m_handler, &COMHandler::pauseCOMPortReadThread, m_worker, &COMReadWorker::pause, Qt::QueuedConnection));
    ok &= bool(connect(
        m_worker, &COMReadWorker::reportComState, this,
        [this, generation](int cState, const QString& strMsg, const QByteArray& data) {
            deliver(generation, cState, strMsg, data);
        },
        Qt::QueuedConnection));
    ok &= bool(connect(
        m_worker, &COMReadWorker::fetchProgress, this,
        [this, generation](int done, int total) {
            if (generation == m_generation && m_worker)
                emit fetchProgress(done, total);
        },
        Qt::QueuedConnection));
    ok &= bool(connect(
        m_worker, &COMReadWorker::fetchEnded, this,
        [this, generation] {
            if (generation == m_generation && m_worker)
                emit fetchEnded();
        },
        Qt::QueuedConnection));
    if (!ok)
        LOG_ERROR("%s", kIncompatible);
    m_worker->moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
}

void ReadWorkerSlot::deliver(quint64 generation, int cState, const QString& strMsg, const QByteArray& data)
{
    if (generation == m_generation && m_worker)
        emit reportComState(cState, strMsg, data);
}

void ReadWorkerSlot::waitAndClear()
{
    while (m_thread && !m_thread->wait(kWaitStepMs))
        QCoreApplication::processEvents();
    delete m_thread; // finished: its worker was deleted with it
    m_thread = nullptr;
    m_worker = nullptr;
}
