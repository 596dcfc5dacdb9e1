#pragma once
#include "platform/portenumerator.h"
#include "platform/serialdevice.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class NativeSettings;

// The port behind which the device answered: open, set up for the protocol
// and probed. Empty (no device) when no port answered.
struct DetectedPort {
    std::shared_ptr<SerialDevice> device;
    QString name;        // "COMn", or "\\.\COMn" from COM10 on
    QString description; // the device description, may be empty
    int number = 0;      // n of COMn
};

// Port discovery: lists the "Ports" class, and finds the port behind which
// the device answers by opening, setting up and probing each candidate (or
// only the port the user forced). A port whose USB IDs are known and are
// not the configured device's is not opened. A candidate's DTR and RTS lines
// stay down until the device has answered on it. Every step is told through
// reportLog for the settings dialog and written to the log. One thread at a
// time uses a detector; requestStop() may come from any thread.
class PortDetector : public QObject {
    Q_OBJECT
public:
    explicit PortDetector(QObject* parent = nullptr);
    ~PortDetector() override;

    using DeviceFactory = std::function<std::unique_ptr<SerialDevice>()>;

    // Which "Ports" class is looked at (tests: a folder of their own).
    void setPortEnumerator(std::shared_ptr<PortEnumerator> ports);
    // How a candidate's port is made (tests: a scripted port).
    void setDeviceFactory(DeviceFactory factory);

    // Any thread: a detection under way ends at once (the probe waiting on
    // a candidate is interrupted), and so does every later one.
    void requestStop();

    // The ports of the class in enumeration order; false when the class
    // cannot be enumerated. Remembers each port's device node for detect().
    bool enumerate(QVector<PortEnumerator::Port>* ports);

    // Enumerates and probes the candidates in order, the probe judged
    // against `rememberedGuid`; the first port that answers, left open.
    DetectedPort detect(const QString& rememberedGuid);

    // The vendor and product IDs of the first USB device key below the
    // registry's USB enumeration whose "PortName" is `portName`. False when
    // no key matches.
    static bool locateVidPid(const NativeSettings& store, const QString& portName, QString* vid, QString* pid);

    // detect(), told by passEnded (for a detector on a thread of its own).
    void runPass(const QString& rememberedGuid);

signals:
    void reportLog(QString strLog);
    // A pass of runPass ended: the port found, or no device.
    void passEnded(std::shared_ptr<DetectedPort> found);

private:
    struct Saved; // the port's settings before it was set up

    QVector<PortEnumerator::Port> candidates();
    // True when only the forced port is left.
    bool keepForcedPort(QVector<PortEnumerator::Port>* candidates);
    // Leaves out the ports that are known to be another USB device.
    void keepConfiguredDevice(QVector<PortEnumerator::Port>* candidates);
    // The candidate being probed, for requestStop (null when none).
    void setCurrent(SerialDevice* dev);
    bool stopRequested() const { return m_stop.load(); }
    // Opens, sets up and probes one candidate; the open port on success.
    std::unique_ptr<SerialDevice> checkCandidate(const PortEnumerator::Port& c, const QString& name,
                                                 const QString& rememberedGuid);
    std::unique_ptr<SerialDevice> openCandidate(const PortEnumerator::Port& c, const QString& name);
    bool setUp(SerialDevice* dev, Saved* saved);
    bool setUpTimeouts(SerialDevice* dev, Saved* saved);
    bool probe(SerialDevice* dev, const PortEnumerator::Port& c, const QString& rememberedGuid);
    void report(const QString& line);

    mutable std::mutex m_setupMutex; // guards both below (set on another thread)
    std::shared_ptr<PortEnumerator> m_ports;
    DeviceFactory m_makeDevice;
    QHash<int, QString> m_portPaths; // device node of each enumerated port
    std::atomic<bool> m_stop{false};
    std::mutex m_currentMutex; // guards m_current (requestStop's thread)
    SerialDevice* m_current = nullptr;
};
