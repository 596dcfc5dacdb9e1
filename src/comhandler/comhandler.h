#pragma once
#include "comhandler/nonreentrant.h"
#include "comhandler/pausetickets.h"
#include "comhandler/portdetector.h"
#include "comhandler/serialprotocol.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
// device answers (its PortDetector finds it), the read worker that polls it
// and learns of packages written by the other computer (in a
// ReadWorkerSlot), and the writes, for which the worker is paused through
// PauseTickets.
class COMHandler : public QObject {
    Q_OBJECT
public:
    explicit COMHandler(QObject* parent = nullptr);
    ~COMHandler() override;

    static COMHandler* instance();

    virtual void reopenPort();
    virtual bool openPort();
    virtual void closePort();
    virtual bool isTransferEnabled();

    void detectPort();
    bool enumeratePorts(std::vector<int>* ports, std::vector<std::wstring>* names);
    void portList(QList<WIN_SERIAL_PORT_INFO>* list);
    // `why` says why a package was not sent (the device did not take it).
    bool writePackage(const QByteArray& package, QString* why = nullptr);
    // Packages must be shorter than this to travel by the serial medium.
    static int maxPackageSize() { return ::maxPackageSize(); }

    QByteArray receivedData() const { return m_receivedData; }
    int currentPort() const { return m_open.number; }
    COM_STATE_TYPE currentState() const { return m_state; }

    // Read by the worker thread; they change only while no worker exists.
    QString portName() const { return m_open.name; }
    QString deviceName() const { return m_open.description; }
    SerialDevice* portHandle() const { return m_open.device.get(); }

    // GUID of the last package written or read (any thread).
    QString rememberedGuid() const;

    // The worker's side of the pause handshake: the event behind a ticket
    // sent with pauseCOMPortReadThread (null when withdrawn).
    std::shared_ptr<PauseEvent> takePauseEvent(int ticket);

    // Which "Ports" class detection looks at (tests: a folder of their own).
    void setPortEnumerator(std::unique_ptr<PortEnumerator> ports);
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
    void pauseCOMPortReadThread(int hEvent);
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
    void startReadWorker();
    void stopReadWorker();
    bool pauseReadWorker(bool* paused);
    void setRememberedGuid(const QString& guid);

    PortDetector* m_detector;
    DetectedPort m_open; // the port in use; changes only while no worker exists
    ReadWorkerSlot* m_reader;
    PauseTickets m_pauseTickets;
    NonReentrant m_closing; // closePort waits for the worker, processing events
    COM_STATE_TYPE m_state = COM_CLOSED;
    QString m_rememberedGuid;
    mutable std::mutex m_guidMutex;
    QByteArray m_receivedData;
    QTimer* m_retryTimer;

    static COMHandler* s_instance;
};
