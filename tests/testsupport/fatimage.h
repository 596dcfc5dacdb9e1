#pragma once
#include <QString>
#include <QTemporaryDir>

// A real FAT32 file system for tests and benchmarks: an image made with
// `mkfs.vfat -F 32` in a temporary folder, mounted read-write through FUSE
// by `fusefat` (no kernel FAT driver needed; `fusermount3` lets a normal user
// mount and unmount). Unmounted, and the image removed, with the object.
//
// What FAT itself does here: names are matched without regard to case
// (`report.txt` opens an existing `Report.txt`), and names with
// `: * ? " < > | \` or control characters are refused (EPERM).
//
// Limits of fusefat, not of FAT, that a test must stay clear of:
// - a file truncated while open for writing (O_TRUNC on an existing file,
//   ftruncate) and then written through that descriptor keeps its old size,
//   and its clusters are marked free in the FAT (the image fails fsck.fat).
//   Write new files, or replace a file by renaming a new one over it;
// - appending (O_APPEND) to a file that is not empty fails (EPERM);
// - renaming a file to a name that differs only in case breaks the FAT;
// - a file stops at 2 GiB; names are ASCII only (other names: EPERM);
// - creating an entry costs time that grows with the cube of the entries in
//   its folder (about 3 s for the first 100, 90 s for 400): keep folders
//   below a few hundred entries;
// - fsync, fdatasync and syncfs succeed and do nothing: fusefat writes
//   every change through to the image before the call that made it returns
//   (the image itself is a file in the host's page cache).
class FatImage {
public:
    enum Status {
        Mounted,     // ready at mountPoint()
        Unavailable, // FUSE cannot be used here (reason() says why): skip
        Failed,      // FUSE is there but making or mounting failed: a fault
    };

    // `mountPoint` empty: a folder inside the helper's temporary folder.
    // The image is made in a temporary folder inside `imageFolder` (empty:
    // the system's temporary folder).
    explicit FatImage(const QString& mountPoint = QString(), const QString& imageFolder = QString());
    ~FatImage();
    FatImage(const FatImage&) = delete;
    FatImage& operator=(const FatImage&) = delete;

    // Formats a new image of `bytes` (replacing an earlier one, unmounted
    // first) and mounts it. `clusterBytes` 0 leaves the cluster size to
    // mkfs.vfat (512 bytes below 260 MB, 4 KiB up to 8 GB).
    Status create(qint64 bytes, int clusterBytes = 0);
    // Mounts the image again after unmount().
    Status mount();
    // Unmounts, retrying while the file system is busy, and waits until the
    // fusefat process has ended. False (reason() set) when it stayed busy:
    // it is then detached lazily.
    bool unmount();
    // fsck.fat -n on the unmounted image: empty when it found nothing to
    // repair, else its report.
    QString check() const;

    bool isMounted() const;
    QString mountPoint() const { return m_mountPoint; }
    QString imagePath() const { return m_image; }
    // The fusefat process serving the mounted image (0: not mounted).
    qint64 daemonPid() const { return m_daemonPid; }
    // Why the last create(), mount() or unmount() did not succeed.
    QString reason() const { return m_reason; }

    // Empty when FUSE and the tools can be used here, else a line that
    // says what is missing (for QSKIP).
    static QString unavailableReason();

private:
    QTemporaryDir m_dir;
    QString m_mountPoint;
    QString m_image;
    QString m_reason;
    qint64 m_daemonPid = 0;
};
