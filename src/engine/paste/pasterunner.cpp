#include "engine/paste/pasterunner.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtlog.h"
#include "frame/leftthreads.h"

#include <QClipboard>
#include <QMimeData>
#include <QThread>

namespace {
// The longest the GUI thread waits for the worker when the runner goes. A
// paste under way sees the stop between two blocks of its reads; a read
// that hangs on a dead medium is left behind instead of hanging the quit.
const unsigned long kJoinMs = 2000;
const char kLeftRunning[] = "Vudived Ezarovaza File : the paste worker did not stop in time; it is left to end alone";
} // namespace

PasteRunner::PasteRunner(const QString& recordPath, QObject* parent)
    : QObject(parent), m_stop(std::make_shared<std::atomic<bool>>(false))
{
    qRegisterMetaType<PasteResult>("PasteResult");
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("paste"));
    m_worker = new PasteWorker(recordPath, m_stop);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &PasteWorker::finished, this, &PasteRunner::onWorkerFinished);
    connect(m_worker, &PasteWorker::customMessage, this, &PasteRunner::customMessage);
    m_thread->start();
}

PasteRunner::~PasteRunner()
{
    stop(QDeadlineTimer(kJoinMs));
}

// The paste under way ends between two blocks, those queued are skipped.
void PasteRunner::requestStop()
{
    m_stop->store(true);
    if (m_thread)
        m_thread->quit();
}

void PasteRunner::stop(QDeadlineTimer deadline)
{
    if (!m_thread)
        return;
    requestStop();
    if (m_thread->wait(deadline)) {
        delete m_thread;
    } else {
        // The worker owns what it uses (its record, the stop flag): it may
        // end after this runner has gone.
        // Its signals to this runner go with the runner's end; the worker
        // is deleted on its thread when that ends.
        LOG_WARNING("%s", kLeftRunning);
        LeftThreads::leave(m_thread);
    }
    m_thread = nullptr;
    m_worker = nullptr;
}

void PasteRunner::start(const PasteRequest& request, QClipboard* clipboard)
{
    m_targets.enqueue(clipboard);
    PasteWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, request] { worker->run(request); }, Qt::QueuedConnection);
}

void PasteRunner::onWorkerFinished(const PasteResult& result)
{
    const QPointer<QClipboard> clipboard = m_targets.isEmpty() ? nullptr : m_targets.dequeue();
    if (!result.warning.isEmpty())
        emit customMessage(VirtualClipboardFile::MSG_WARNING, result.warning);
    bool pasted = false;
    if (result.any && clipboard) {
        auto* mime = new QMimeData;
        PackageUnpacker::fill(result.content, mime);
        clipboard->setMimeData(mime, QClipboard::Clipboard);
        pasted = true;
    }
    emit finished(result.fromDrive, pasted);
}
