#pragma once
// The engine's serial write path: hands a package to the serial handler,
// whose worker writes it off the GUI thread, and turns the outcome into the
// written state, the transfer record and the user's messages. The worker
// asks the direction policy before the first chunk and, while the write
// runs, between two chunks: a policy that does not allow sending refuses
// the write before it starts (only logged, as a copy the policy refuses) or
// withdraws it (stopped between two chunks), recorded as refused.
#include "engine/record/transferrecord.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <memory>

class COMHandler;
class TransferLog;

class SerialSender : public QObject {
    Q_OBJECT
public:
    SerialSender(COMHandler* serial, TransferLog* log, QObject* parent);

    // Files the package (`sent` names it in the record). False, told and
    // recorded as not sent, when the handler cannot take it.
    bool send(const QByteArray& bytes, const TransferEntry& sent);

signals:
    void written();
    void customMessage(int iMsgType, QString msgText);

private:
    struct PolicySeen;

    void onWriteFinished(quint64 id, int outcome, const QString& why);
    void notSent(const TransferEntry& sent, const QString& why);
    void notePolicySeen();

    COMHandler* m_serial;
    TransferLog* m_log;
    QHash<quint64, TransferEntry> m_filed; // outcome not known yet
    // The policy as the worker last read it (shared with the write gate).
    std::shared_ptr<PolicySeen> m_seen;
};
