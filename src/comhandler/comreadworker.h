#pragma once
#include "comhandler/serialprotocol.h"

#include <QObject>

class COMHandler;
class QTimer;

// Polls the serial device once a second on its own thread: probes, fetches
// a new package, and reports every outcome to its handler.
class COMReadWorker : public QObject {
    Q_OBJECT
public:
    explicit COMReadWorker(COMHandler* handler);

    // The exchanges of a poll, on an explicit port so that detection can
    // probe a port before it belongs to the handler.
    TransferResult probePort(SerialDevice* port, int* chunkCount, QString* message);
    void testProbedData(const SerialBlock& answer, QString* guid, int* chunkCount);
    // Fetches the package the probe announced as `guid` with `chunkCount`
    // chunks; TR_PACKAGE_CHANGED when the device's package changed meanwhile.
    TransferResult readRawData(SerialDevice* port, const QString& guid, int chunkCount, QByteArray* data,
                               QString* message);

    bool isPaused() const { return m_paused; }

signals:
    void reportComState(int cState, QString strMsg, QByteArray data);
    // A fetch got `done` of its `total` chunks (0 when it starts; then at
    // most every 200 ms); fetchEnded once it is over, whole or not.
    void fetchProgress(int done, int total);
    void fetchEnded();

public slots:
    void start();
    void abort();
    void pause(int hEvent);
    void onReadTimer();

private:
    void armTick();
    // The state a probe's result reports (logged).
    static int stateAfterProbe(TransferResult r, const SerialDevice* port, const QString& message);
    // Fetches the package a probe announced (`message` holds its GUID,
    // `count` its chunks); the state to report, with `message` and `data`
    // set to what goes with it. Nothing of a failed fetch is kept.
    int fetchAnnounced(SerialDevice* port, int count, QString* message, QByteArray* data);

    COMHandler* m_handler;
    bool m_aborted = false;
    bool m_paused = false;
    QTimer* m_tick;
};
