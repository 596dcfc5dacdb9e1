#pragma once
#include "platform/portenumerator.h"
#include "platform/serialdevice.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>
#include <memory>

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
// only the port the user forced). Every step is told through reportLog for
// the settings dialog and written to the log.
class PortDetector : public QObject {
    Q_OBJECT
public:
    explicit PortDetector(QObject* parent = nullptr);
    ~PortDetector() override;

    // Which "Ports" class is looked at (tests: a folder of their own).
    void setPortEnumerator(std::unique_ptr<PortEnumerator> ports);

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

signals:
    void reportLog(QString strLog);

private:
    struct Saved; // the port's settings before it was set up

    QVector<PortEnumerator::Port> candidates();
    void keepForcedPort(QVector<PortEnumerator::Port>* candidates);
    // Opens, sets up and probes one candidate; the open port on success.
    std::unique_ptr<SerialDevice> checkCandidate(const PortEnumerator::Port& c, const QString& name,
                                                 const QString& rememberedGuid);
    std::unique_ptr<SerialDevice> openCandidate(const PortEnumerator::Port& c, const QString& name);
    bool setUp(SerialDevice* dev, Saved* saved);
    bool setUpTimeouts(SerialDevice* dev, Saved* saved);
    bool probe(SerialDevice* dev, const PortEnumerator::Port& c, const QString& rememberedGuid);
    void report(const QString& line);

    std::unique_ptr<PortEnumerator> m_ports;
    QHash<int, QString> m_portPaths; // device node of each enumerated port
};
