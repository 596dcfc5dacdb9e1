#pragma once
// The engine's serial write path: hands a package to the serial handler,
// whose worker writes it off the GUI thread, and turns the outcome into the
// written state, the transfer record and the user's messages. While a
// write is filed it watches the direction policy: a policy that stops
// allowing sending withdraws the write (not started, or stopped between two
// chunks) and it is recorded as refused.
#include "engine/record/transferrecord.h"

#include <QHash>
#include <QObject>
#include <QString>

class COMHandler;
class QTimer;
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
    void onWriteFinished(quint64 id, int outcome, const QString& why);
    void onPolicyWatch();
    void notSent(const TransferEntry& sent, const QString& why);

    COMHandler* m_serial;
    TransferLog* m_log;
    QHash<quint64, TransferEntry> m_filed; // outcome not known yet
    QTimer* m_policyWatch;
};
