/*
 * Keeps one read worker at a time on a thread of its own and relays the worker's signals to
 * whoever listens to the slot. start() stamps the connections of a new worker with a fresh
 * generation number, and a relayed signal is passed on only while that number is current and the
 * slot is occupied. waitAndClear() has to empty the slot before the next start(); it does not ask
 * the worker to stop, so the handler's stop signal must go out first.
 */
#include "comhandler/readworkerslot.h"

#include "comhandler/comhandler.h"
#include "comhandler/comreadworker.h"
#include "frame/cqtlog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {

// The time-out is checked between waits of this length, so a wait for 50 ms gives up after about
// 60, and even a time-out of 0 waits one step.
constexpr int kWaitStepMs = 20;

const char kIncompatible[] = "Trying to connect incompatible methods.";
const char kLeftRunning[] = "COMHandler : the reading thread did not end in %d ms; it is left to end by itself";

} // namespace

ReadWorkerSlot::ReadWorkerSlot(COMHandler* handler) : QObject(handler), m_handler(handler) {}

ReadWorkerSlot::~ReadWorkerSlot()
{
    // The handler empties the slot when it closes its port; should a thread
    // still be here, it is ended rather than destroyed while running.
    if (m_thread) {
        // quit() ends just the event loop, so the unlimited wait() lasts until the worker's
        // running slot has returned.
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
}

bool ReadWorkerSlot::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

void ReadWorkerSlot::start(const std::shared_ptr<SerialSession>& session)
{
    Q_ASSERT(!m_thread);
    // No parent, because a thread that waitAndClear() leaves running may outlive this object.
    m_thread = new QThread();
    m_worker = new COMReadWorker(session);
    const quint64 generation = ++m_generation;
    bool ok = true;
    // Direct, so that deleteLater is called on the ending thread, which still handles deferred
    // deletions after its event loop has stopped; an ordinary queued call would no longer be
    // delivered there.
    ok &= bool(connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater, Qt::DirectConnection));
    ok &= bool(
        connect(m_handler, &COMHandler::startCOMPortReadThread, m_worker, &COMReadWorker::start, Qt::QueuedConnection));
    ok &= bool(
        connect(m_handler, &COMHandler::stopCOMPortReadThread, m_worker, &COMReadWorker::abort, Qt::QueuedConnection));
    ok &=
        bool(connect(m_handler, &COMHandler::writeFiled, m_worker, &COMReadWorker::onWriteFiled, Qt::QueuedConnection));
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
    ok &= bool(connect(
        m_worker, &COMReadWorker::writeProgress, this,
        [this, generation](int done, int total) {
            if (generation == m_generation && m_worker)
                emit writeProgress(done, total);
        },
        Qt::QueuedConnection));
    ok &= bool(connect(
        m_worker, &COMReadWorker::writeDone, this,
        [this, generation](quint64 id, int result, int stop) {
            if (generation == m_generation && m_worker)
                emit writeDone(id, result, stop);
        },
        Qt::QueuedConnection));
    if (!ok)
        LOG_ERROR("%s", kIncompatible);
    m_worker->moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
}

void ReadWorkerSlot::deliver(quint64 generation, int cState, const QString& strMsg, const QByteArray& data)
{
    // Both tests are needed: after waitAndClear() the generation is unchanged until the next
    // start(), so a late report of worker 3 is stopped by the null m_worker, and once worker 4
    // runs, by 3 != 4.
    if (generation == m_generation && m_worker)
        emit reportComState(cState, strMsg, data);
}

bool ReadWorkerSlot::waitAndClear(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (m_thread && !m_thread->wait(kWaitStepMs)) {
        if (clock.elapsed() >= timeoutMs)
            break;
        // Delivers queued reports, whose receivers may call waitAndClear() again; that is why the
        // loop tests m_thread anew each time.
        QCoreApplication::processEvents();
    }
    if (!m_thread)
        return true; // a nested call emptied the slot
    const bool ended = m_thread->isFinished();
    if (ended) {
        delete m_thread; // finished: its worker was deleted with it
    } else {
        LOG_ERROR(kLeftRunning, timeoutMs);
        QThread* thread = m_thread;
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
    m_thread = nullptr;
    m_worker = nullptr;
    return ended;
}
