#pragma once
// The engine's side of the transfer record: describes a package (formats
// and content size, never its content), appends its line and tells the user
// once when the record cannot be written (the engine keeps working, and the
// next transfer tries again).
#include "engine/paste/packageunpacker.h"
#include "engine/record/transferrecord.h"
#include "engine/transferpolicy.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

class TransferLog : public QObject {
    Q_OBJECT
public:
    explicit TransferLog(const QString& path = TransferRecord::defaultPath(), QObject* parent = nullptr);

    // Most format names kept in one line (a hostile package may carry many).
    static constexpr int kMaxFormats = 64;

    // An entry naming the package: its GUID, format names and the bytes of
    // its content (the decoded Base64 data entries, plus `extraBytes` of
    // content kept out of the object, such as a spliced image). A file
    // package counts the bytes of its files (see withFiles).
    static TransferEntry describe(const QJsonObject& package, qint64 extraBytes = 0);
    // Bytes that a Base64 text decodes to (without decoding it).
    static qint64 decodedSize(const QByteArray& base64);

    // Sets the files of a file package (sorted by path) and its size to
    // their sum.
    static void withFiles(TransferEntry* entry, const QList<TransferFile>& files);

    // Looks for a line torn by a crash and reports it once (at start).
    void checkAtStart();
    // Appends the entry, durable when true. A failure is told once until a
    // line is written again.
    bool record(const TransferEntry& entry);
    // A package refused by the direction policy: recorded once per GUID (it
    // stays on the medium and is seen again at every arrival).
    void refusedByPolicy(TransferEntry entry);
    // The outcome of a paste: received (with what was left out as the
    // reason), or refused when nothing could be pasted.
    void pasted(TransferEntry entry, const PackageUnpacker::PasteReport& report, bool pasted);
    // A package refused before it was unpacked (bounds, size limit).
    void refused(TransferEntry entry, const QString& reason);

    // The direction policy in force; a machine-wide value that cannot be
    // read is told to the user once (again only after it was readable).
    TransferPolicy currentPolicy();
    // Tells the problem of a policy read elsewhere (another thread) the same
    // way: once, again only after it went away.
    void notePolicy(const TransferPolicy& policy);

    QString path() const { return m_record.path(); }

signals:
    void customMessage(int iMsgType, QString msgText);

private:
    TransferRecord m_record;
    bool m_failureShown = false;
    QString m_lastPolicyRefusal;
    QString m_toldPolicyProblem;
};
