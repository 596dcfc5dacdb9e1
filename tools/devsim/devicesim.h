#pragma once
// The serial device played on pseudo-terminals: one pty per attached
// computer, linked into that computer's port folder as COM<n>. It keeps the
// last package written to it (as the chunks that came) and answers probes,
// chunk requests and data chunks the way the device does, with faults that
// can be switched on by command.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>
#include <memory>
#include <vector>

class Pty;
class QSocketNotifier;
class QTextStream;
class QTimer;

class DeviceSim : public QObject {
    Q_OBJECT
public:
    struct PortSpec {
        QString dir;
        int number = 0;
    };

    DeviceSim(QTextStream* out, bool traffic, QString description, QObject* parent = nullptr);
    ~DeviceSim() override;

    // Opens the pty of one attached computer and links it.
    bool addPort(const PortSpec& portSpec, QString* error);
    // Runs one command line; the reply is "OK ..." or "ERR ...".
    QString command(const QString& line);
    // Removes the links (the ptys close with the object).
    void shutdown();

    static QString commandHelp();

signals:
    void quitRequested();

private:
    enum Kind { KIND_ANY, KIND_PROBE, KIND_FETCH, KIND_WRITE };
    enum Action { ACT_NONE, ACT_DROP, ACT_DELAY, ACT_CORRUPT, ACT_SHORT, ACT_NACK, ACT_SPLIT };
    struct Fault {
        Action action = ACT_NONE;
        Kind kind = KIND_ANY;
        int index = -1;    // only frames for this chunk index; -1 any
        int remaining = 1; // -1 = for ever
        int param = 0;     // delay ms, bytes kept by ACT_SHORT, gap ms of ACT_SPLIT
    };
    struct Port {
        PortSpec portSpec;
        std::unique_ptr<Pty> pty;
        QSocketNotifier* notifier = nullptr;
        QTimer* partial = nullptr;
        QByteArray in;
        QVector<QByteArray> pending; // chunks of a write in progress
        int pendingCount = 0;
        int generation = 0;
        QString linkPath;
    };

    bool openPty(Port* port, QString* error);
    void closePty(Port* port);
    void onReadable(Port* port);
    void parse(Port* port);
    void onDataChunk(Port* port, const QByteArray& frame);
    void onRequest(Port* port, int index, bool probe);
    Fault takeFault(Kind kind, int index);
    void answer(Port* port, QByteArray bytes, const Fault& fault, const QString& what);
    void hangUp(int backAfterMs);
    void comeBack();
    void say(const QString& line);
    void trace(const Port* port, const QString& line);
    QString portLabel(const Port* port) const;
    QString status() const;

    QTextStream* m_out;
    bool m_traffic;
    QString m_description;
    std::vector<std::unique_ptr<Port>> m_ports;
    QVector<QByteArray> m_stored;
    // "replace": the next package written is held back and takes the stored
    // package's place when a fetch asks for chunk m_replaceAt, so that the
    // rest of that fetch reads the new package.
    int m_replaceAt = -1;
    QVector<QByteArray> m_held;
    QString m_heldFrom;
    QList<Fault> m_faults;
    bool m_hungUp = false;
};
