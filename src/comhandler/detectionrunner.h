#pragma once
// Runs port detection passes on a thread of their own, one at a time: a
// request while a pass runs is remembered as one follow-up pass (however
// many requests come), never stacked. The pass's outcome comes back queued
// by passDone.
#include "comhandler/portdetector.h"

#include <QObject>
#include <QString>
#include <memory>

class QThread;

class DetectionRunner : public QObject {
    Q_OBJECT
public:
    explicit DetectionRunner(QObject* parent = nullptr);
    // Stops a pass under way (see stop()).
    ~DetectionRunner() override;

    // The detector the passes use (set up before the first request).
    PortDetector* detector() const { return m_detector; }

    // Starts a pass that judges probes against `rememberedGuid`, or, while
    // one runs, asks for one follow-up pass.
    void request(const QString& rememberedGuid);
    bool isRunning() const { return m_running; }
    // The follow-up asked for while the last pass ran (cleared by asking).
    bool takeFollowUp();
    // The pass under way will not hand on what it finds (its port is
    // closed), and no follow-up is kept.
    void discardCurrent();
    // Ends the pass under way, waiting for it at most `timeoutMs` (the probe
    // waiting on a port is interrupted); a thread that has not ended by then
    // ends by itself. No pass starts after this.
    void stop(int timeoutMs);

signals:
    // A pass ended: `found` holds the port the device answered on, open
    // (no device when none did).
    void passDone(std::shared_ptr<DetectedPort> found);
    // To the detector's thread: run a pass.
    void passRequested(const QString& rememberedGuid);

private:
    void onPassEnded(std::shared_ptr<DetectedPort> found);

    QThread* m_thread;
    PortDetector* m_detector; // lives on m_thread
    bool m_running = false;
    bool m_followUp = false;
    bool m_discard = false;
    bool m_stopped = false;
    QString m_guid; // of the last request
};
