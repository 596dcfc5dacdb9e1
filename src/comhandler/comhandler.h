#pragma once
#include "comhandler/nonreentrant.h"
#include "comhandler/portdetector.h"
#include "comhandler/serialprotocol.h"
#include "comhandler/serialsession.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <string>
#include <vector>

class DetectionRunner;
class NativeSettings;
class QTimer;
class ReadWorkerSlot;

// State of the serial medium.
enum COM_STATE_TYPE {
    COM_DATA_FAILED = -3,
    COM_ERROR = -2,
    COM_NOT_FOUND = -1,
    COM_CLOSED = 0,
    COM_PRESENT = 1,
    COM_NEW_DATA = 2,
    COM_DATA_WRITTEN = 3,
};
Q_DECLARE_METATYPE(COM_STATE_TYPE)

// One serial port as the settings dialog lists it.
struct WIN_SERIAL_PORT_INFO {
    int portNumber = 0;  // n of COMn
    QString description; // device description, may be empty
};
Q_DECLARE_METATYPE(WIN_SERIAL_PORT_INFO)

// The serial medium, as a session on one port: the port behind which the
// device answers (its PortDetector finds it), and the worker thread (in a
// ReadWorkerSlot) that alone uses the port: it polls the device, learns of
// packages written by the other computer, and writes this computer's
// packages between two polls. Writes are filed here and their outcome
// comes back by writeFinished.
class COMHandler : public QObject {
    Q_OBJECT
public:
    explicit COMHandler(QObject* parent = nullptr);
    ~COMHandler() override;

    static COMHandler* instance();

    virtual void reopenPort();
    // Detects the port on the calling thread and blocks it meanwhile
    // (seconds per silent port): for tests and tools; the program asks with
    // requestOpen().
    virtual bool openPort();
    // Detects the port on the detection thread, unless one is open: the
    // outcome comes as comDeviceEvent (COM_PRESENT, or COM_NOT_FOUND and the
    // retry timer). A request while a detection runs gets one follow-up.
    void requestOpen();
    bool isDetecting() const;
    virtual void closePort();
    virtual bool isTransferEnabled();
    // The program ends: the detection and the port's worker are told to
    // stop now, and every later wait for them (closing, the destructor)
    // ends by `deadline`.
    void beginShutdown(QDeadlineTimer deadline);

    // How a filed write ended (writeFinished).
    enum WriteOutcome {
        WRITE_SENT = 0,      // every chunk acknowledged: the device holds it
        WRITE_FAILED = 1,    // not sent; `why` says what happened
        WRITE_REPLACED = 2,  // a newer package was filed before it was sent
        WRITE_WITHDRAWN = 3, // withdrawWrites() or the write gate stopped it before it was sent
        WRITE_REFUSED = 4,   // the write gate refused it before its first chunk
    };

    void detectPort();
    bool enumeratePorts(std::vector<int>* ports, std::vector<std::wstring>* names);
    void portList(QList<WIN_SERIAL_PORT_INFO>* list);
    // Files a package for the worker to write, and returns at once: its id,
    // whose outcome writeFinished tells. A newer package replaces one not
    // yet sent (a running write stops between two chunks). 0, with `why`
    // set, when no port is open to take it.
    quint64 sendPackage(const QByteArray& package, QString* why = nullptr);
    // Stops the writes filed and not yet sent (WRITE_WITHDRAWN).
    void withdrawWrites();
    // The gate every package filed from now on passes on the worker.
    void setWriteGate(WriteGate gate) { m_writeGate = std::move(gate); }
    // A filed write has not told its outcome yet.
    bool isWriting() const { return !m_writes.isEmpty(); }
    // sendPackage, then waits for the outcome, running a local event loop:
    // for tests and tools, never for the program's GUI thread. True when
    // sent; `why` says why not.
    bool writePackage(const QByteArray& package, QString* why = nullptr);
    // Packages must be shorter than this to travel by the serial medium.
    static int maxPackageSize() { return ::maxPackageSize(); }

    QByteArray receivedData() const { return m_receivedData; }
    int currentPort() const { return m_open.number; }
    COM_STATE_TYPE currentState() const { return m_state; }

    QString portName() const { return m_open.name; }
    QString deviceName() const { return m_open.description; }
    SerialDevice* portHandle() const { return m_open.device.get(); }

    // GUID of the last package written or read (any thread).
    QString rememberedGuid() const { return m_guid->get(); }

    // Which "Ports" class detection looks at (tests: a folder of their own),
    // and how a candidate's port is made (tests: a scripted port). Set
    // before the first detection.
    void setPortEnumerator(std::unique_ptr<PortEnumerator> ports);
    void setDeviceFactory(const PortDetector::DeviceFactory& factory);
    QTimer* retryTimer() const { return m_retryTimer; }
    bool isReadThreadRunning() const;

    // The registry lookup of tryLocateVIDPIDByPort on a given store: the
    // vendor and product IDs of the first USB device key whose "PortName"
    // is `portName`. False when no key matches.
    static bool locateVidPid(const NativeSettings& store, const QString& portName, QString* vid, QString* pid);

signals:
    void reportLog(QString strLog);
    void comDeviceEvent(COM_STATE_TYPE evType);
    void startCOMPortReadThread();
    void stopCOMPortReadThread();
    // A package was filed for the worker to write.
    void writeFiled();
    // The outcome of the write `id` (a WriteOutcome; `why` for WRITE_FAILED).
    void writeFinished(quint64 id, int outcome, QString why);
    // A package is being written (`writing`) or fetched: `done` of `total`
    // chunks (0 when it starts). transferEnded once it is over, whole or not.
    void transferProgress(bool writing, int done, int total);
    void transferEnded();

public slots:
    void retryDetectPort();
    void tryLocateVIDPIDByPort(QString strPortName);
    void onComState(int cState, QString strMsg, QByteArray data);
    void onAnyUSBAttached();
    void onDelayedStart();

private:
    // Takes the port detection left in m_open: the worker starts, or the
    // port is not found. True when a port is open.
    bool takeDetected();
    void onDetected(std::shared_ptr<DetectedPort> found);
    void startReadWorker();
    bool stopReadWorker();
    void onWriteDone(quint64 id, int result, int stop);
    // Tells every write still outstanding as not sent (the port closed;
    // only logged when the handler goes).
    void failOutstandingWrites();
    void finishWrite(quint64 id, int outcome, const QString& why);

    PortDetector* m_detector; // enumeration and openPort(), on this thread
    DetectionRunner* m_detection;
    DetectedPort m_open;                      // the port in use; changes only while no worker exists
    std::shared_ptr<SerialSession> m_session; // shared with the worker
    std::shared_ptr<RememberedGuid> m_guid;
    ReadWorkerSlot* m_reader;
    NonReentrant m_closing; // closePort waits for the worker, processing events
    COM_STATE_TYPE m_state = COM_CLOSED;
    QSet<quint64> m_writes; // filed, outcome not told yet
    quint64 m_lastWriteId = 0;
    WriteGate m_writeGate;
    bool m_destroying = false;
    QDeadlineTimer m_stopDeadline{QDeadlineTimer::Forever}; // set by beginShutdown
    int stopWaitMs() const;
    QByteArray m_receivedData;
    QTimer* m_retryTimer;

    static COMHandler* s_instance;
};
