#pragma once
#include "comhandler/serialprotocol.h"
#include "comhandler/serialsession.h"

#include <QObject>
#include <memory>

class QTimer;

// The one thread that uses an open port: polls the device once a second
// (probes, fetches a new package) and writes the packages its handler
// files, between two polls, so that the two never meet on the port. Every
// outcome is reported by signal; the worker knows its session only.
class COMReadWorker : public QObject {
    Q_OBJECT
public:
    explicit COMReadWorker(std::shared_ptr<SerialSession> session);
    // On the worker's thread, as it ends: tells the session.
    ~COMReadWorker() override;

    // The exchanges of a poll, on an explicit port so that detection can
    // probe a port before it belongs to the handler.
    TransferResult probePort(SerialDevice* port, int* chunkCount, QString* message);
    void testProbedData(const SerialBlock& answer, QString* guid, int* chunkCount);
    // Fetches the package the probe announced as `guid` with `chunkCount`
    // chunks; TR_PACKAGE_CHANGED when the device's package changed meanwhile.
    TransferResult readRawData(SerialDevice* port, const QString& guid, int chunkCount, QByteArray* data,
                               QString* message);

signals:
    void reportComState(int cState, QString strMsg, QByteArray data);
    // A fetch got `done` of its `total` chunks (0 when it starts; then at
    // most every 200 ms); fetchEnded once it is over, whole or not.
    void fetchProgress(int done, int total);
    void fetchEnded();
    // A write sent `done` of its `total` chunks (0 when it starts).
    void writeProgress(int done, int total);
    // A filed write is over: `result` a TransferResult; TR_ABORTED with
    // `stop` the SerialWrites::Stop that ended it.
    void writeDone(quint64 id, int result, int stop);

public slots:
    void start();
    void abort();
    void onReadTimer();
    // Runs the writes filed in the session, newest only.
    void onWriteFiled();

private:
    void armTick();
    bool stopping() const { return m_session->stopping.load(); }
    // The state a probe's result reports (logged).
    static int stateAfterProbe(TransferResult r, const SerialDevice* port, const QString& message);
    // Fetches the package a probe announced (`message` holds its GUID,
    // `count` its chunks); the state to report, with `message` and `data`
    // set to what goes with it. Nothing of a failed fetch is kept.
    int fetchAnnounced(SerialDevice* port, int count, QString* message, QByteArray* data);
    // Writes `write`; `gated` says when its gate stopped it.
    TransferResult runWrite(const SerialWrite& write, SerialWrites::Stop* gated);

    std::shared_ptr<SerialSession> m_session;
    bool m_aborted = false;
    int m_lastReported = -1; // state of the last poll's report (-1 none yet)
    QTimer* m_tick;
};
