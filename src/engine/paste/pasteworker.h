#pragma once
// The paste's work, off the GUI thread: reads the package waiting on the
// medium (the drive's meta file, or the serial port's buffer handed over),
// checks it (GUID, direction policy, bounds, containment, file hashes),
// records the outcome durably and hands back plain data for the clipboard.
// One worker runs its pastes one after the other, in the order asked.
#include "engine/fileallowance.h"
#include "engine/paste/packageunpacker.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class TransferLog;
struct TransferEntry;

// What a paste needs from the GUI thread, taken when it is asked for.
struct PasteRequest {
    // The drive's root; empty when the package comes from the serial port.
    QString root;
    // The serial port's receive buffer (serial source only).
    QByteArray serialBytes;
    // The paste filter in force.
    FileAllowance filters;
    // The direction policy lets packages in: read by the worker when the
    // paste starts (the machine-wide value is a file read).
    bool mayReceive = true;
    // Pasted files are taken from a checked copy on this computer (read by
    // the worker with the policy).
    bool localCopy = false;
    // There is a clipboard to receive the content (recorded as received
    // only then).
    bool toClipboard = true;
};

// What a paste hands back to the GUI thread.
struct PasteResult {
    bool fromDrive = false;
    // Something may reach the clipboard: `content`.
    bool any = false;
    PackageUnpacker::Content content;
    // What the user is told of what was left out (empty: nothing).
    QString warning;
};

Q_DECLARE_METATYPE(PasteResult)

class PasteWorker : public QObject {
    Q_OBJECT
public:
    // `recordPath`: the transfer record; raising `stop` ends a paste under
    // way (its hashing between two blocks) and skips those still asked.
    PasteWorker(const QString& recordPath, std::shared_ptr<const std::atomic<bool>> stop);

    // Runs one paste and emits finished() (not when stopped).
    void run(const PasteRequest& request);

signals:
    void finished(const PasteResult& result);
    void customMessage(int iMsgType, QString msgText);

private:
    bool stopped() const { return m_stop->load(); }
    PasteResult paste(const PasteRequest& request, QString* previousGuid);
    // Both false when no package is read; `why` then says why the package
    // is not well-formed (empty when there is none to read or it is old).
    bool readDrivePackage(const QString& root, QJsonObject* package, QString* seenGuid, QString* why);
    bool readSerialPackage(const QByteArray& received, QJsonObject* package, QString* why);
    // The policy and the bounds on an arrived package, each refusal
    // recorded; true when it may be unpacked. A package the policy refuses
    // is not taken: it stays on the medium.
    bool mayUnpack(const QJsonObject& package, const TransferEntry& entry, const PasteRequest& request,
                   const QString& seenGuid);

    TransferLog* m_log;
    std::shared_ptr<const std::atomic<bool>> m_stop;
};
