#pragma once
// The disk work of copies to the drive, on the engine's copy thread: builds
// each package from the clipboard's snapshot, writes it as the drive's meta
// file, and for a copy of files works out what the drive will hold, clears
// the old package and storage, and runs the copy job whose end writes the
// package. Copies are handled one after the other, in the order they were
// made. At every moment the drive holds a whole package or none.
#include "engine/copy/clipboardsnapshot.h"
#include "engine/copy/copyplan.h"
#include "engine/fileallowance.h"
#include "engine/record/transferrecord.h"
#include "engine/transferpolicy.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <memory>

class CopyJobRunner;
class QTimer;
class TransferLog;
struct CopyShutdown;

class DriveCopier : public QObject {
    Q_OBJECT
public:
    DriveCopier(std::shared_ptr<CopyShutdown> shutdown, QObject* parent = nullptr);
    ~DriveCopier() override;

    // Each copy `copyId` ends with exactly one copyEnded.
    // A package of the snapshot's formats (`plainText`: of its plain text
    // alone); `reportWritten`: its end shows the written state.
    void pushFormats(int copyId, const ClipboardSnapshot& snap, const QString& root, bool plainText,
                     bool reportWritten);
    // An image package: the image's Base64 text is spliced in on writing.
    void pushImage(int copyId, const ClipboardSnapshot& snap, const QString& root);
    // A copy of files and links (`filters` decides what may be copied).
    void pushUrls(int copyId, const ClipboardSnapshot& snap, const QString& root, const FileAllowance& filters);

    CopyJobRunner* jobs() const { return m_runner; }
    // Records what is written and refused in the transfer record at `path`
    // (from this thread: a line is durable before the written state shows).
    void useRecord(const QString& path);
    // Reads the direction policy now and reports it (policyRead).
    void readPolicy();

signals:
    // The direction policy read on this thread allows sending or not.
    void policyRead(bool maySend);
    void written();
    void customMessage(int iMsgType, QString msgText);
    // The copy job of copy `copyId` started.
    void jobStarted(int copyId);
    // Copy `copyId` ended: `bWritten` when its package is on the drive.
    void copyEnded(int copyId, bool bWritten);

private:
    bool writePackage(const QString& root, const QByteArray& bytes, const QByteArray& splice, int at,
                      const QString& guid, bool reportWritten, const TransferEntry& sent);
    bool fitsReceiver(qint64 metaBytes, const TransferEntry& entry, const QString& over = QString());
    bool planCopy(const QList<QUrl>& urls, const QString& generalRootPath, const FileAllowance& filters,
                  CopyPlan::Plan* plan, QString* reason);
    static QJsonArray storedUrls(const QList<QUrl>& urls, const CopyPlan::Plan& plan, const QString& root,
                                 const QString& stampedRootPath);
    bool prepareStorage(const QString& root, const QString& generalRootPath, const QString& stampedRootPath);
    void startJob(int copyId, const CopyPlan::Plan& plan, const QJsonObject& package, const QByteArray& bytes,
                  const QString& guid, const QString& root, const QString& stampedRootPath);
    // A new package will be written: the copy under way stops.
    void replaceRunning();
    void endJobCopy(bool written);
    void onJobWhole(const QString& root, const QByteArray& package, const QString& guid, const QString& stampedRoot,
                    const QList<TransferFile>& files);
    void onJobFailed(const QString& reason);
    // The direction policy, read here on the copy thread (a problem with
    // it told once): a copy it refuses ends at once, before the copy under
    // way is touched.
    bool mayStart(int copyId);
    // A policy that forbids sending while a copy job runs stops it.
    void watchPolicy();
    void onPolicyWatch();
    // The running copy stops: the policy (described) no longer allows sending.
    void stopForPolicy(const QString& policy);

    std::shared_ptr<CopyShutdown> m_shutdown;
    CopyJobRunner* m_runner = nullptr;
    TransferLog* m_log = nullptr;
    QTimer* m_policyWatch = nullptr;
    // The copy whose job runs (0: none).
    int m_jobCopyId = 0;
    // The running copy's entry, recorded as refused when the policy stops it.
    TransferEntry m_pendingEntry;
    // What the latest copy of files left out (its record's reason).
    QString m_leftOut;
};
