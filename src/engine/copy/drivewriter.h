#pragma once
// Copy side of the drive: writes a package as the drive's meta file, and for
// a copy of files works out what the drive will hold, clears the old
// package and storage, and runs the copy job whose end writes the package.
// At every moment the drive holds a whole package or none.
#include "engine/copy/copyplan.h"
#include "engine/record/transferrecord.h"
#include "engine/transferpolicy.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class CopyJobRunner;
class FileAllowance;
class QMimeData;
class TransferLog;
class QTimer;

class DriveWriter : public QObject {
    Q_OBJECT
public:
    explicit DriveWriter(QObject* parent = nullptr);
    ~DriveWriter() override;

    // Writes `bytes` (with `splice` inserted at offset `at` when given) as
    // the meta file of the drive `root`, durable before anything is
    // reported; records its GUID, appends `sent` to the transfer record and,
    // with `reportWritten`, emits `written`. A package that cannot be
    // written (or that the direction policy keeps from leaving) leaves the
    // drive's meta file as it was.
    bool writePackage(const QString& root, const QByteArray& bytes, const QByteArray& splice, int at,
                      const QString& guid, bool reportWritten, const TransferEntry& sent);
    // An image package: the image's Base64 text is spliced in on writing.
    bool pushImage(const QStringList& formats, const QMimeData* mime, const QString& root);
    // A copy of files and links (`filters` decides what may be copied).
    bool pushUrls(const QStringList& formats, const QMimeData* mime, const QString& root, const FileAllowance& filters);

    CopyJobRunner* jobs() const { return m_runner; }
    // A copy of exactly `urls` is running (a clipboard manager taking over
    // the clipboard offers the same selection again).
    bool isCopying(const QList<QUrl>& urls) const;
    // Where written packages are recorded (none: not recorded).
    void setLog(TransferLog* log) { m_log = log; }

signals:
    void written();
    void customMessage(int iMsgType, QString msgText);
    void startDriveWrite();

private:
    bool planCopy(const QList<QUrl>& urls, const QString& generalRootPath, const FileAllowance& filters,
                  CopyPlan::Plan* plan, QString* reason);
    static QJsonArray storedUrls(const QList<QUrl>& urls, const CopyPlan::Plan& plan, const QString& root,
                                 const QString& stampedRootPath);
    bool prepareStorage(const QString& root, const QString& generalRootPath, const QString& stampedRootPath);
    void onJobWhole(const QString& root, const QByteArray& package, const QString& guid, const QString& stampedRoot,
                    const QList<TransferFile>& files);
    void onJobFailed(const QString& reason);
    void onPolicyWatch();
    TransferPolicy policy() const;

    CopyJobRunner* m_runner = nullptr;
    TransferLog* m_log = nullptr;
    QTimer* m_policyWatch = nullptr;
    // The running copy's entry, recorded as refused when the policy stops it.
    TransferEntry m_pendingEntry;
    // What the latest copy of files left out (its record's reason).
    QString m_leftOut;
    // The selection the latest copy job copies.
    QList<QUrl> m_selection;
};
