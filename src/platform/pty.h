#pragma once
#include <QByteArray>
#include <QString>
#include <memory>

// A pseudo-terminal pair for playing a serial device: the program holds the
// master side, the port user opens the slave path. The slave is put in raw
// mode and kept open by this object, so the master stays usable while no
// port user has it open.
class Pty {
public:
    virtual ~Pty() = default;
    // The path of the slave side (what a port user opens).
    virtual QString slavePath() const = 0;
    // The master's descriptor, for a QSocketNotifier.
    virtual int masterDescriptor() const = 0;
    // Reads what is waiting (non-blocking): the bytes, empty when nothing.
    virtual QByteArray readAll() = 0;
    // Writes all bytes; false when the master refused them.
    virtual bool write(const QByteArray& bytes) = 0;
    // Hangs up: closes both sides; a port user's next read or write fails.
    virtual void close() = 0;

    // A new pair; null with `error` set when it cannot be made.
    static std::unique_ptr<Pty> create(QString* error);
};
