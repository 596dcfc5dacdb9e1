/*
 * Keeps one detector on a second thread and exchanges queued signals with it, so results arrive on
 * this object's own thread. request() sends a pass out; onPassEnded() hands its result on or,
 * after a discard or stop, closes the port found. A kept follow-up restarts here only after a
 * discard; otherwise the caller has to ask takeFollowUp().
 */
#include "comhandler/detectionrunner.h"

#include "frame/cqtlog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {
constexpr int kStopWaitMs = 2000;
constexpr int kWaitStepMs = 20;
const char kLeftRunning[] = "COMHandler : port detection did not end in %d ms; it is left to end by itself";
} // namespace

DetectionRunner::DetectionRunner(QObject* parent)
    : QObject(parent), m_thread(new QThread()), m_detector(new PortDetector())
{
    qRegisterMetaType<std::shared_ptr<DetectedPort>>("std::shared_ptr<DetectedPort>");
    // Posted from the ending thread, which still runs deferred deletions, so the detector is gone
    // once wait() succeeds.
    connect(m_thread, &QThread::finished, m_detector, &QObject::deleteLater, Qt::DirectConnection);
    connect(m_detector, &PortDetector::passEnded, this, &DetectionRunner::onPassEnded, Qt::QueuedConnection);
    connect(this, &DetectionRunner::passRequested, m_detector, &PortDetector::runPass, Qt::QueuedConnection);
    m_detector->moveToThread(m_thread);
    m_thread->start();
}

DetectionRunner::~DetectionRunner()
{
    stop(kStopWaitMs);
}

void DetectionRunner::request(const QString& rememberedGuid)
{
    if (m_stopped)
        return;
    if (m_running) {
        m_followUp = true;
        return;
    }
    m_running = true;
    m_discard = false;
    m_guid = rememberedGuid;
    emit passRequested(rememberedGuid);
}

void DetectionRunner::onPassEnded(std::shared_ptr<DetectedPort> found)
{
    // Cleared first, or the request() below would only file another follow-up.
    m_running = false;
    if (m_discard || m_stopped) {
        m_discard = false;
        if (found->device)
            found->device->close();
        // Asked for after the discard: it runs.
        if (takeFollowUp())
            request(m_guid);
        return;
    }
    emit passDone(found);
}

bool DetectionRunner::takeFollowUp()
{
    const bool again = m_followUp;
    m_followUp = false;
    return again;
}

void DetectionRunner::discardCurrent()
{
    if (m_running)
        m_discard = true;
    m_followUp = false;
}

void DetectionRunner::stop(int timeoutMs)
{
    if (m_stopped)
        return;
    m_stopped = true;
    // Comes before quit(), which takes effect only when the running pass returns to the event
    // loop.
    m_detector->requestStop();
    m_thread->quit();
    QElapsedTimer clock;
    clock.start();
    // Can overrun by one step: 2000 ms may become about 2020.
    while (!m_thread->wait(kWaitStepMs) && clock.elapsed() < timeoutMs) {
    }
    if (m_thread->isFinished()) {
        delete m_thread; // the detector went with it
    } else {
        LOG_ERROR(kLeftRunning, timeoutMs);
        connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    }
    m_thread = nullptr;
    m_detector = nullptr;
}
