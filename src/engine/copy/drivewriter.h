#pragma once
// Copies to the drive, as the GUI thread sees them: takes what a copy needs
// of the clipboard and hands the rest (the package's making, the walk of the
// selected files, the clearing of the old storage, the writes and flushes)
// to the copy thread, where a DriveCopier does it; its outcomes come back
// queued. Every copy gets a number and ends with exactly one copyEnded.
// The engine's end is bounded: jobs are stopped at once, and a thread held
// by a stalled source is not waited for beyond a deadline.
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

class CopyJobRunner;
class DriveCopier;
class FileAllowance;
class QMimeData;
class QThread;
class TransferLog;
struct CopyShutdown;

class DriveWriter : public QObject {
    Q_OBJECT
public:
    explicit DriveWriter(QObject* parent = nullptr);
    ~DriveWriter() override;

    // Each starts copy number latestCopyId() and returns at once.
    // A package of the clipboard's `formats` (`plainText`: of its plain
    // text alone); `reportWritten`: its end shows the written state.
    void pushFormats(const QStringList& formats, const QMimeData* mime, const QString& root, bool plainText,
                     bool reportWritten);
    void pushImage(const QStringList& formats, const QMimeData* mime, const QString& root);
    // A copy of files and links (`filters` decides what may be copied).
    void pushUrls(const QStringList& formats, const QMimeData* mime, const QString& root, const FileAllowance& filters);

    // The copy thread's job runner (stopCurrent() may be called from here).
    CopyJobRunner* jobs() const;
    // A copy of exactly `urls` has not ended and no later copy may still
    // replace it: later copies refused (by the direction policy, by the
    // receiver's bounds) leave it running (a clipboard manager taking over
    // the clipboard offers the same selection again).
    bool isCopying(const QList<QUrl>& urls) const;
    // Some copy has not ended yet.
    bool isBusy() const { return !m_open.isEmpty(); }
    int latestCopyId() const { return m_latestId; }
    // Where written packages are recorded (none: not recorded); the copy
    // thread records in the same file.
    void setLog(TransferLog* log);
    // Asks the copy thread to read the direction policy (policyRead
    // follows); every copy it starts reads it too.
    void readPolicy();

signals:
    void policyRead(bool maySend);
    void written();
    void customMessage(int iMsgType, QString msgText);
    // The latest copy's job started.
    void startDriveWrite();
    void copyEnded(int iCopyId, bool bWritten);

private:
    int begin();
    void onJobStarted(int copyId);
    void onCopyEnded(int copyId, bool written);

    std::shared_ptr<CopyShutdown> m_shutdown;
    QThread* m_thread = nullptr;
    DriveCopier* m_copier = nullptr;
    int m_latestId = 0;
    // Copies that have not ended.
    QSet<int> m_open;
    // The selections of the copies of files that have not ended.
    QHash<int, QList<QUrl>> m_selections;
};
